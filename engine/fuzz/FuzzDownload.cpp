/*
 * Download::read reaches the live ServedBody through g_body, set by its constructor and cleared by
 * its destructor, so reads outside that lifetime return 0.
 */
#include "FuzzDownload.h"
#include "FuzzSplit.h"
#include "engine/download.h"

#include <algorithm>
#include <cstring>

namespace fuzz {
namespace {
ServedBody *g_body = nullptr;
} // namespace

ServedBody::ServedBody(std::span<const std::uint8_t> body, std::uint8_t seed)
    : m_body(body), m_pieces(splits(seed, body.size()))
{
    g_body = this;
}

ServedBody::~ServedBody() { g_body = nullptr; }

std::size_t ServedBody::read(std::uint8_t *p, std::size_t n)
{
    if (m_piece >= m_pieces.size())
        return 0;
    // A read stops at the piece's end: a 10-byte piece read with n = 4 gives 4, 4, then 2.
    n = std::min(n, m_pieces[m_piece]);
    std::memcpy(p, m_body.data() + m_at, n);
    m_at += n;
    if ((m_pieces[m_piece] -= n) == 0)
        ++m_piece;
    return n;
}

} // namespace fuzz

namespace engine {

Download::Download(Options options) : m_opt(std::move(options)) {}

Download::~Download() = default;

std::size_t Download::read(std::uint8_t *p, std::size_t n, std::chrono::steady_clock::time_point)
{
    // Nothing here blocks, so the deadline is ignored.
    return fuzz::g_body && n > 0 ? fuzz::g_body->read(p, n) : 0;
}

} // namespace engine
