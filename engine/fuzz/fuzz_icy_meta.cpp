// An ICY body (audio with a metadata block every icy-metaint bytes) as a
// hostile server may send it: the demultiplexer must hand on every audio byte
// exactly once, keep blocks within their limit, and not depend on how the
// network splits the bytes. The first two input bytes choose the metaint and
// the split.
#include "FuzzSplit.h"
#include "engine/icy.h"

#include <string>

namespace {

struct Result {
    std::string audio;
    std::vector<std::string> blocks;
    std::uint64_t audioBytes = 0;
};

Result run(long metaInt, const std::uint8_t *data, std::size_t size, const std::vector<std::size_t> &cuts)
{
    engine::IcyDemux demux(metaInt);
    Result r;
    std::size_t off = 0;
    for (std::size_t n : cuts) {
        demux.feed(
            std::span<const std::uint8_t>(data + off, n),
            [&](std::span<const std::uint8_t> a) {
                r.audio.append(reinterpret_cast<const char *>(a.data()), a.size());
            },
            [&](std::string_view b) {
                FUZZ_CHECK(!b.empty() && b.size() <= engine::kMaxMetaBlock);
                r.blocks.emplace_back(b);
                std::string title = engine::streamTitle(b);
                FUZZ_CHECK(title.size() <= b.size());
            });
        off += n;
    }
    r.audioBytes = demux.audioBytes();
    FUZZ_CHECK(r.audioBytes == r.audio.size());
    FUZZ_CHECK(r.audio.size() <= size);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // Small metaints make many blocks out of little input; a few odd values
    // check the range rule.
    static const long odd[] = {0, -1, 1, engine::kMaxMetaInt, engine::kMaxMetaInt + 1, 1L << 40};
    long metaInt = data[0] < 250 ? 1 + data[0] % 64 : odd[data[0] - 250];
    const std::uint8_t *body = data + 2;
    const std::size_t len = size - 2;
    Result whole = run(metaInt, body, len, len ? std::vector<std::size_t>{len} : std::vector<std::size_t>{});
    Result cut = run(metaInt, body, len, fuzz::splits(data[1], len));
    FUZZ_CHECK(whole.audio == cut.audio);
    FUZZ_CHECK(whole.blocks == cut.blocks);
    if (metaInt <= 0 || metaInt > engine::kMaxMetaInt)
        FUZZ_CHECK(whole.audio.size() == len); // no metadata: all audio
    return 0;
}
