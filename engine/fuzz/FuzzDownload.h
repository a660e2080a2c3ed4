// The body a decoder under fuzzing reads. The fuzz targets of the decoders
// link FuzzDownload.cpp instead of the engine's download.cpp: there a
// Download is an HTTP transfer on a thread of its own, far too slow to run
// for every input, while the decoders only ever call Download::read. Here
// read hands out the bytes given to ServedBody, in the pieces a network
// would deliver them.
// One thread (the fuzzer's), one body at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

// Download::read gives `body` (cut as splits(seed) says) while this lives,
// then 0 (the end of the body).
class ServedBody {
public:
    ServedBody(std::span<const std::uint8_t> body, std::uint8_t seed);
    ~ServedBody();
    ServedBody(const ServedBody &) = delete;
    ServedBody &operator=(const ServedBody &) = delete;

    std::size_t read(std::uint8_t *p, std::size_t n);
    std::size_t served() const { return m_at; }

private:
    std::span<const std::uint8_t> m_body;
    std::vector<std::size_t> m_pieces;
    std::size_t m_at = 0, m_piece = 0;
};

} // namespace fuzz
