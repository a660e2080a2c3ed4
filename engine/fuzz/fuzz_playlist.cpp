// Playlists from an untrusted server: detection and parsing must stay within
// their limits, return only http(s) addresses, and give the same entries for
// any split of the body. The first byte picks the Content-Type and the split.
#include "FuzzSplit.h"
#include "engine/playlist.h"

#include <string>

namespace {

std::vector<std::string> parse(engine::PlaylistKind kind, const char *data, std::size_t size,
                               const std::vector<std::size_t> &cuts, bool &hls)
{
    engine::PlaylistParser p(kind);
    std::size_t off = 0;
    for (std::size_t n : cuts) {
        p.feed(std::span<const char>(data + off, n));
        off += n;
    }
    p.finish();
    hls = p.hls();
    FUZZ_CHECK(p.entries().size() <= engine::kMaxPlaylistEntries);
    for (const auto &e : p.entries()) {
        FUZZ_CHECK(engine::isHttpUrl(e));
        FUZZ_CHECK(e.size() <= engine::kMaxPlaylistLine);
        FUZZ_CHECK(e.rfind("file:", 0) != 0);
    }
    if (hls)
        FUZZ_CHECK(p.entries().empty());
    FUZZ_CHECK(p.full() == (size >= engine::kMaxPlaylistBytes));
    return p.entries();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const char *types[] = {
        "",           "audio/x-scpls", "audio/x-mpegurl",          "application/vnd.apple.mpegurl",
        "audio/mpeg", "text/plain",    "application/octet-stream", "audio/aacp"};
    const char *ct = types[data[0] % 8];
    const char *body = reinterpret_cast<const char *>(data + 1);
    const std::size_t len = size - 1;
    engine::PlaylistKind kind = engine::detectPlaylist(ct, std::string_view(body, len < 512 ? len : 512));
    if (std::string_view(ct) == "audio/mpeg" || std::string_view(ct) == "audio/aacp")
        FUZZ_CHECK(kind == engine::PlaylistKind::None);
    // Parse as every kind, not only the detected one: a server may lie.
    for (engine::PlaylistKind k : {kind, engine::PlaylistKind::Pls, engine::PlaylistKind::M3u}) {
        bool hlsWhole = false, hlsCut = false;
        auto whole = parse(k, body, len, len ? std::vector<std::size_t>{len} : std::vector<std::size_t>{}, hlsWhole);
        auto cut = parse(k, body, len, fuzz::splits(data[0], len), hlsCut);
        FUZZ_CHECK(whole == cut);
        FUZZ_CHECK(hlsWhole == hlsCut);
    }
    return 0;
}
