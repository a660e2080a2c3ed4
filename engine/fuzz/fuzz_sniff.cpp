// The first bytes of a stream whose type is unknown: the sniffer may name
// only a format the engine plays, and must name it from its magic where it
// has one.
#include "FuzzSplit.h"
#include "engine/sniff.h"

#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> body(data, size);
    const char *name = engine::sniffAudioFormat(body);
    if (!name)
        return 0;
    const std::string_view n(name);
    FUZZ_CHECK(n == "ogg" || n == "flac" || n == "wav" || n == "mp3" || n == "aac");
    if (n == "ogg")
        FUZZ_CHECK(size >= 4 && std::memcmp(data, "OggS", 4) == 0);
    if (n == "flac")
        FUZZ_CHECK(size >= 4 && std::memcmp(data, "fLaC", 4) == 0);
    if (n == "wav")
        FUZZ_CHECK(size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0);
    // Frames found by search never hide a magic at the start.
    if (n == "mp3" || n == "aac")
        FUZZ_CHECK(size < 4 || (std::memcmp(data, "OggS", 4) != 0 && std::memcmp(data, "fLaC", 4) != 0));
    return 0;
}
