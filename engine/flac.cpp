/*
 * Drives libFLAC through callbacks: each decode call pulls bytes from the caller's source, and
 * every decoded frame is scaled to floats and passed to the converter. start() creates the decoder
 * that step() and resync() use, so it must succeed first. A callback that meets an unacceptable
 * format sets m_refused, which stays set and makes later steps fail.
 */
#include "engine/flac.h"

namespace engine {

namespace {

// Samples in one frame at most (the format allows 65535).
constexpr unsigned kMaxBlock = 65535;

} // namespace

FlacFrames::~FlacFrames()
{
    if (m_dec)
        FLAC__stream_decoder_delete(m_dec);
}

bool FlacFrames::start()
{
    m_dec = FLAC__stream_decoder_new();
    if (!m_dec)
        return false;
    FLAC__stream_decoder_set_md5_checking(m_dec, false);
    if (FLAC__stream_decoder_init_stream(m_dec, &FlacFrames::read, nullptr, nullptr, nullptr, nullptr,
                                         &FlacFrames::write, &FlacFrames::metadata, &FlacFrames::error, this)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(m_dec) || m_refused)
        return false;
    // Input that ends within the metadata can still count as success above; only this state shows
    // that frames may follow.
    return FLAC__stream_decoder_get_state(m_dec) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
}

bool FlacFrames::step()
{
    if (!FLAC__stream_decoder_process_single(m_dec) || m_refused)
        return false;
    const auto state = FLAC__stream_decoder_get_state(m_dec);
    return state != FLAC__STREAM_DECODER_END_OF_STREAM && state != FLAC__STREAM_DECODER_ABORTED;
}

void FlacFrames::resync()
{
    // The flush drops buffered input and leaves the end-of-stream state, so step() can read again.
    // A refusal is not undone.
    if (!m_refused)
        FLAC__stream_decoder_flush(m_dec);
}

FLAC__StreamDecoderReadStatus FlacFrames::read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                               void *self)
{
    auto *f = static_cast<FlacFrames *>(self);
    *bytes = f->m_source(buffer, *bytes);
    // Zero bytes always reads as the end of the stream, even when the source is only dry for now;
    // resync() lifts that.
    return *bytes ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

void FlacFrames::metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *self)
{
    auto *f = static_cast<FlacFrames *>(self);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const auto &si = m->data.stream_info;
    // This callback returns nothing, so the flag carries the refusal to start() or step().
    if (!f->m_conv.setFormat(static_cast<int>(si.sample_rate), static_cast<int>(si.channels), ChannelOrder::Wave)
        || si.bits_per_sample < 4 || si.bits_per_sample > 32)
        f->m_refused = true;
}

FLAC__StreamDecoderWriteStatus FlacFrames::write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                 const FLAC__int32 *const buffer[], void *self)
{
    auto *f = static_cast<FlacFrames *>(self);
    const auto &h = frame->header;
    const unsigned bits = h.bits_per_sample;
    // Checked for every frame, since a header may differ from the stream info.
    if (bits < 4 || bits > 32 || h.blocksize > kMaxBlock
        || !f->m_conv.setFormat(static_cast<int>(h.sample_rate), static_cast<int>(h.channels), ChannelOrder::Wave)) {
        f->m_refused = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::size_t n = h.blocksize;
    // Full scale becomes 1.0: at 16 bits the divisor is 32768, so -32768 gives -1.0 and 16384
    // gives 0.5.
    const float scale = 1.0f / static_cast<float>(1ull << (bits - 1));
    // Channels lie one after another, n samples each; resizing first keeps the plane pointers
    // valid.
    f->m_planes.resize(n * h.channels);
    const float *planes[kMaxSourceChannels];
    for (unsigned c = 0; c < h.channels; ++c) {
        float *dst = f->m_planes.data() + c * n;
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = static_cast<float>(buffer[c][i]) * scale;
        planes[c] = dst;
    }
    if (!f->m_conv.putPlanar(planes, n)) {
        f->m_refused = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

} // namespace engine
