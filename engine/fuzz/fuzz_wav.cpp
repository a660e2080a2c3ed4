// A WAV body as a hostile or broken server may send it, read in pieces (the
// first input byte chooses them, and its high bit the output rate): the
// header reader must accept only a format the decoder can play and keep to
// its limit on the chunks before "data", whatever their sizes say; then
// every decode ends, on its own, at the end of the body, and never hands
// out more than it says.
#include "FuzzDownload.h"
#include "FuzzSplit.h"
#include "engine/bass.h"
#include "engine/decoder.h"
#include "engine/download.h"

#include <chrono>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    const int outRate = data[0] & 0x80 ? 48000 : 44100;

    fuzz::ServedBody served(body, data[0]);
    engine::Download dl(engine::Download::Options{});
    auto decoder = engine::makeWavDecoder(outRate);
    int error = -1;
    const bool open = decoder->open(dl, "audio/wav", std::chrono::steady_clock::time_point::max(), error);
    FUZZ_CHECK(open ? error == BASS_OK : error == BASS_ERROR_FILEFORM);
    if (!open)
        return 0;
    // The header ends before the samples: the RIFF head, a "fmt " chunk
    // and the "data" chunk's head at least.
    FUZZ_CHECK(served.served() >= 12 + 8 + 16 + 8);

    std::vector<float> out;
    std::size_t rounds = 0;
    for (;;) {
        const long frames = decoder->decode(out);
        if (frames < 0)
            break;
        FUZZ_CHECK(out.size() == 2 * static_cast<std::size_t>(frames));
        // Every round takes bytes of the body, at least one.
        FUZZ_CHECK(++rounds <= body.size());
    }
    FUZZ_CHECK(served.served() == body.size());
    const long rest = decoder->drain(out);
    FUZZ_CHECK(rest >= 0 && out.size() == 2 * static_cast<std::size_t>(rest));
    return 0;
}
