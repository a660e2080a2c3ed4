/*
 * flac.h - FLAC frames through libFLAC's stream decoder, for both native
 * FLAC (decoder_flac.cpp) and FLAC in Ogg (decoder_ogg.cpp): the caller
 * supplies the native byte stream, the samples go to a PcmConverter.
 *
 * Used on the thread that runs the owning decoder.
 */
#ifndef KORVEL_ENGINE_FLAC_H
#define KORVEL_ENGINE_FLAC_H

#include "engine/pcm.h"

#include <FLAC/stream_decoder.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace engine {

class FlacFrames {
public:
    // Copies up to n bytes of the native stream to p: 0 when there are no
    // more (the end, or the end of what the caller has for now).
    using Source = std::function<std::size_t(std::uint8_t *p, std::size_t n)>;

    FlacFrames(PcmConverter &conv, Source source) : m_conv(conv), m_source(std::move(source)) {}
    ~FlacFrames();
    FlacFrames(const FlacFrames &) = delete;
    FlacFrames &operator=(const FlacFrames &) = delete;

    // Reads the "fLaC" marker and the metadata blocks; false when they are
    // not FLAC, or the stream info names a format no stream may have.
    bool start();
    // Decodes the next frame: false once the source has ended or the
    // decoder cannot go on. Samples, if any, are in the converter.
    bool step();
    // After the source ran dry for now: ready for the next bytes (FLAC in
    // Ogg hands over one frame at a time).
    void resync();
    // A frame or stream info no stream may have was met: nothing more is decoded.
    bool refused() const { return m_refused; }

private:
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                              void *self);
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                const FLAC__int32 *const buffer[], void *self);
    static void metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *self);
    static void error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *) {}

    PcmConverter &m_conv;
    Source m_source;
    FLAC__StreamDecoder *m_dec = nullptr;
    bool m_refused = false;
    std::vector<float> m_planes;
};

} // namespace engine

#endif
