// Cuts fuzz input into chunks the way a network delivers it: the parsers
// must give the same result for every split, so each target feeds the same
// bytes once whole and once in pieces and compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

// Chunk lengths (1..64) drawn from `seed`, covering `size` bytes.
inline std::vector<std::size_t> splits(std::uint8_t seed, std::size_t size)
{
    std::vector<std::size_t> out;
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t done = 0; done < size;) {
        x = x * 1103515245u + 12345u;
        std::size_t n = 1 + (x >> 16) % 64;
        if (n > size - done)
            n = size - done;
        out.push_back(n);
        done += n;
    }
    return out;
}

} // namespace fuzz

#define FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) \
            __builtin_trap(); \
    } while (0)
