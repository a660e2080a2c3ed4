// Gives every whole Ogg page of a fuzz input its right checksum. libogg drops
// a page whose checksum is wrong, and nearly every change the fuzzer makes
// to a page breaks it, so without this the changes die at the checksum and
// never reach the demux's and the codecs' handling of pages and packets.
// The targets leave the checksums as they are for some inputs, so the
// resync after a bad page is still fuzzed.
#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

inline void setOggChecksums(std::vector<std::uint8_t> &b)
{
    std::size_t i = 0;
    while (i + 27 <= b.size()) {
        if (std::memcmp(&b[i], "OggS", 4) != 0) {
            ++i;
            continue;
        }
        const std::size_t head = 27 + std::size_t(b[i + 26]);
        if (i + head > b.size())
            break;
        std::size_t body = 0;
        for (std::size_t k = 27; k < head; ++k)
            body += b[i + k];
        if (i + head + body > b.size()) {
            ++i; // a cut-off page, or "OggS" inside one: look further
            continue;
        }
        ogg_page page{&b[i], long(head), &b[i + head], long(body)};
        ogg_page_checksum_set(&page);
        i += head + body;
    }
}

} // namespace fuzz
