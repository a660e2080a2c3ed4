// An Ogg stream as a hostile or broken server may send it, read in pieces
// (the first input byte chooses them) as the download hands them over: the
// demux must end on its own without unbounded memory, and every comment
// block it meets must parse within its bytes and give a title line a
// player cannot misread (one "StreamTitle='...';" with no ';' inside).
// The pages get their right checksums unless the first byte's high bit is
// set (OggPages.h).
#include "FuzzSplit.h"
#include "OggPages.h"
#include "engine/ogg.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (!(data[0] & 0x80))
        fuzz::setOggChecksums(bytes);
    const std::span<const std::uint8_t> body(bytes);
    std::vector<std::size_t> pieces = fuzz::splits(data[0], body.size());
    std::size_t at = 0, piece = 0;
    engine::OggDemux demux([&](std::uint8_t *p, std::size_t n) -> std::size_t {
        if (piece >= pieces.size())
            return 0;
        n = std::min(n, pieces[piece]);
        std::memcpy(p, body.data() + at, n);
        at += n;
        if ((pieces[piece] -= n) == 0)
            ++piece;
        return n;
    });
    ogg_packet op;
    std::size_t events = 0;
    for (;;) {
        const auto ev = demux.next(op);
        if (ev == engine::OggDemux::Event::End)
            break;
        FUZZ_CHECK(++events <= body.size() + 1);
        FUZZ_CHECK(op.bytes >= 0 && op.bytes <= engine::OggDemux::kMaxPacket + 65536);
        if (ev == engine::OggDemux::Event::NewStream)
            FUZZ_CHECK(demux.codec() != engine::OggCodec::Unknown);
        // Comment blocks come after a codec's magic; try the packet at the
        // offsets the three codecs use.
        const std::span<const std::uint8_t> packet(op.packet, static_cast<std::size_t>(op.bytes));
        for (std::size_t skip : {4, 7, 8}) {
            if (packet.size() < skip)
                continue;
            const auto comments = engine::parseVorbisComments(packet.subspan(skip));
            if (!comments)
                continue;
            std::size_t total = 0;
            for (const auto &c : *comments)
                total += c.size() + 4;
            FUZZ_CHECK(total <= packet.size());
            const std::string title = engine::streamTitleFromComments(*comments);
            if (!title.empty()) {
                FUZZ_CHECK(title.rfind("StreamTitle='", 0) == 0);
                FUZZ_CHECK(title.size() >= 15 && title.compare(title.size() - 2, 2, "';") == 0);
                FUZZ_CHECK(title.find(';') == title.size() - 1);
                FUZZ_CHECK(title.find('\0') == std::string::npos);
            }
            const std::string block = engine::commentTagBlock(*comments);
            FUZZ_CHECK(block.size() >= 1 && block.back() == '\0');
        }
    }
    return 0;
}
