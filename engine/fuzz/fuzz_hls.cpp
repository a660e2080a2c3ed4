// What a live HLS station's server sends, hostile or broken: the playlist
// parser keeps to its limits and names only http(s) addresses; the TS demux
// gives the same audio and titles whether a segment arrives whole or in
// pieces, and never more audio than the segment held; the ID3 reader and the
// segment sniffer take any bytes. The first input byte chooses the pieces.
#include "FuzzSplit.h"
#include "engine/hls.h"
#include "engine/playlist.h"

#include <string>
#include <vector>

namespace {

struct Out {
    std::string audio;
    std::vector<std::string> titles;
    int type = 0;
};

Out demux(std::span<const std::uint8_t> body, const std::vector<std::size_t> &cuts)
{
    Out o;
    engine::TsDemux d(
        [&](std::span<const std::uint8_t> a) { o.audio.append(reinterpret_cast<const char *>(a.data()), a.size()); },
        [&](std::span<const std::uint8_t> t) {
            auto title = engine::id3Title(t);
            o.titles.push_back(title ? *title : std::string("-"));
        });
    std::size_t off = 0;
    for (std::size_t n : cuts) {
        d.feed(body.subspan(off, n));
        off += n;
    }
    d.flush();
    o.type = d.audioType();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char *>(body.data()), body.size());

    const auto pl = engine::parseHlsPlaylist(text, "http://radio.example/live/index.m3u8");
    FUZZ_CHECK(pl.segments.size() <= engine::kMaxHlsSegments);
    FUZZ_CHECK(pl.variants.size() <= engine::kMaxHlsVariants);
    FUZZ_CHECK(pl.audio.size() <= engine::kMaxHlsVariants);
    for (std::size_t i = 0; i < pl.segments.size(); ++i) {
        FUZZ_CHECK(engine::isHttpUrl(pl.segments[i].url));
        if (i > 0)
            FUZZ_CHECK(pl.segments[i].sequence > pl.segments[i - 1].sequence);
    }
    for (const auto &v : pl.variants)
        FUZZ_CHECK(engine::isHttpUrl(v.url));
    const std::string pick = engine::pickHlsRendition(pl);
    FUZZ_CHECK(pick.empty() || engine::isHttpUrl(pick));
    FUZZ_CHECK(pl.segments.empty() || engine::hlsStartIndex(pl) < pl.segments.size());
    if (pl.kind == engine::HlsPlaylist::Kind::Media)
        FUZZ_CHECK(pl.targetDuration > 0 && pl.targetDuration <= engine::kMaxHlsTargetDuration);

    const Out whole = demux(body, {body.size()});
    const Out cut = demux(body, fuzz::splits(data[0], body.size()));
    FUZZ_CHECK(whole.audio == cut.audio);
    FUZZ_CHECK(whole.titles == cut.titles);
    FUZZ_CHECK(whole.type == cut.type);
    FUZZ_CHECK(whole.audio.size() <= body.size());

    (void)engine::sniffSegment(body);
    if (const std::size_t tag = engine::id3TagSize(body))
        FUZZ_CHECK(tag <= body.size());
    (void)engine::id3Title(body);
    return 0;
}
