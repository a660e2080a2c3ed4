// An Ogg station's body through the whole Ogg decoder, read in pieces (the
// first input byte chooses them, its high bit the output rate): the header
// packets of each logical stream (Vorbis, Opus with its channel mapping,
// FLAC with its header count) as a hostile or broken server may send them.
// Opening must end, within its byte limit, on a playable stream or refuse
// the body; decoding then ends on its own; each stream's comments, handed
// on once its headers are read, give a title line a player cannot misread.
// The pages get their right checksums unless the seventh bit of the first
// byte is set (OggPages.h), so that changes reach the headers.
#include "FuzzDownload.h"
#include "FuzzSplit.h"
#include "OggPages.h"
#include "engine/bass.h"
#include "engine/decoder.h"
#include "engine/download.h"
#include "engine/ogg.h"

#include <chrono>

namespace {

void checkComments(const std::vector<std::string> &comments)
{
    const std::string title = engine::streamTitleFromComments(comments);
    if (title.empty())
        return;
    FUZZ_CHECK(title.rfind("StreamTitle='", 0) == 0);
    FUZZ_CHECK(title.size() >= 15 && title.compare(title.size() - 2, 2, "';") == 0);
    FUZZ_CHECK(title.find(';') == title.size() - 1);
    FUZZ_CHECK(title.find('\0') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (!(data[0] & 0x40))
        fuzz::setOggChecksums(bytes);
    const int outRate = data[0] & 0x80 ? 48000 : 44100;

    fuzz::ServedBody served(bytes, data[0]);
    engine::Download dl(engine::Download::Options{});
    auto decoder = engine::makeOggDecoder(outRate);
    std::size_t commentBlocks = 0;
    decoder->onComments = [&](const std::vector<std::string> &comments) {
        ++commentBlocks;
        checkComments(comments);
    };
    int error = -1;
    const bool open = decoder->open(dl, "application/ogg", std::chrono::steady_clock::time_point::max(), error);
    FUZZ_CHECK(open ? error == BASS_OK : error == BASS_ERROR_FILEFORM);
    if (!open)
        return 0;
    // A stream that opened has had its comments handed on.
    FUZZ_CHECK(commentBlocks == 1);

    std::vector<float> out;
    std::size_t rounds = 0;
    for (;;) {
        const long frames = decoder->decode(out);
        if (frames < 0)
            break;
        FUZZ_CHECK(out.size() == 2 * static_cast<std::size_t>(frames));
        // A round is one packet, a page's worth of bytes or what open()
        // decoded first.
        FUZZ_CHECK(++rounds <= 2 * bytes.size() + 2);
    }
    // Each new logical stream hands its comments on at most once.
    FUZZ_CHECK(commentBlocks <= bytes.size() / 27 + 1);
    const long rest = decoder->drain(out);
    FUZZ_CHECK(rest >= 0 && out.size() == 2 * static_cast<std::size_t>(rest));
    return 0;
}
