#include "engine/decoder.h"
#include "engine/download.h"
#include "engine/sniff.h"

#include <cstring>

namespace engine {

namespace {

using Make = std::unique_ptr<Decoder> (*)(int);

// The match is exact, so a type with upper-case letters or parameters gets null and is sniffed in
// makeDecoder() rather than refused.
Make backendForType(const std::string &ct)
{
    if (ct == "audio/mpeg" || ct == "audio/mp3" || ct == "audio/mpeg3" || ct == "audio/x-mpeg")
        return &makeMpg123Decoder;
    if (ct == "audio/aac" || ct == "audio/aacp" || ct == "audio/x-aac" || ct == "audio/x-aacp")
        return &makeAacDecoder;
    if (ct == "application/ogg" || ct == "audio/ogg" || ct == "audio/x-ogg" || ct == "audio/opus"
        || ct == "audio/vorbis")
        return &makeOggDecoder;
    if (ct == "audio/flac" || ct == "audio/x-flac")
        return &makeFlacDecoder;
    if (ct == "audio/wav" || ct == "audio/x-wav" || ct == "audio/wave" || ct == "audio/vnd.wave")
        return &makeWavDecoder;
    return nullptr;
}

Make backendForSniffed(const char *name)
{
    if (!name)
        return nullptr;
    if (std::strcmp(name, "mp3") == 0)
        return &makeMpg123Decoder;
    if (std::strcmp(name, "aac") == 0)
        return &makeAacDecoder;
    if (std::strcmp(name, "ogg") == 0)
        return &makeOggDecoder;
    if (std::strcmp(name, "flac") == 0)
        return &makeFlacDecoder;
    if (std::strcmp(name, "wav") == 0)
        return &makeWavDecoder;
    return nullptr;
}

// A content type that says nothing (application/octet-stream and the
// like): the first bytes, left in the ring, choose the backend.
class SniffingDecoder final : public Decoder {
public:
    explicit SniffingDecoder(int outRate) : m_outRate(outRate) {}

    bool open(Download &dl, const std::string &ct, std::chrono::steady_clock::time_point deadline, int &error) override
    {
        error = BASS_ERROR_FILEFORM;
        // As few bytes as name the format: on a server without an opening
        // burst each one is waited for in real time.
        Make make = nullptr;
        for (std::size_t n = 1024; !make && n <= kSniffBytes; n *= 2) {
            const std::string head = dl.peek(n, deadline);
            make = backendForSniffed(
                sniffAudioFormat(std::span(reinterpret_cast<const std::uint8_t *>(head.data()), head.size())));
            if (head.size() < n)
                break;
        }
        if (!make)
            return false;
        m_inner = make(m_outRate);
        m_inner->onComments = onComments;
        return m_inner->open(dl, ct, deadline, error);
    }
    long decode(std::vector<float> &out) override { return m_inner->decode(out); }
    long drain(std::vector<float> &out) override { return m_inner->drain(out); }
    // The decoder the first bytes chose tells it (set in open(), before the
    // stream has a handle any other thread could ask with).
    SourceFormat sourceFormat() const override { return m_inner ? m_inner->sourceFormat() : SourceFormat{}; }

private:
    const int m_outRate;
    std::unique_ptr<Decoder> m_inner;
};

} // namespace

std::unique_ptr<Decoder> makeDecoder(const std::string &ct, int outRate)
{
    if (const Make make = backendForType(ct))
        return make(outRate);
    return std::make_unique<SniffingDecoder>(outRate);
}

} // namespace engine
