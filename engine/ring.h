/*
 * ring.h - the two buffers between the engine's threads.
 *
 * ByteRing holds downloaded audio bytes between a stream's download thread
 * and its decoder; it is not synchronised itself: its owner (Download) guards
 * it with its mutex. PcmRing holds decoded samples between a stream's decode
 * thread (the only writer) and the audio output callback (the only reader);
 * it is lock-free so that the output callback never waits on a lock.
 */
#ifndef KORVEL_ENGINE_RING_H
#define KORVEL_ENGINE_RING_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace engine {

class ByteRing {
public:
    void allocate(std::size_t capacity)
    {
        m_data = std::make_unique<std::uint8_t[]>(capacity);
        m_cap = capacity;
        m_head = m_size = 0;
    }
    std::size_t capacity() const { return m_cap; }
    std::size_t size() const { return m_size; }
    std::size_t free() const { return m_cap - m_size; }

    // Appends as much as fits; returns how much that was.
    std::size_t write(const std::uint8_t *p, std::size_t n)
    {
        n = std::min(n, free());
        std::size_t tail = (m_head + m_size) % (m_cap ? m_cap : 1);
        std::size_t first = std::min(n, m_cap - tail);
        if (first)
            std::memcpy(m_data.get() + tail, p, first);
        if (n > first)
            std::memcpy(m_data.get(), p + first, n - first);
        m_size += n;
        return n;
    }
    // Copies up to n bytes from offset skip on without taking them.
    std::size_t peek(std::uint8_t *p, std::size_t n, std::size_t skip = 0) const
    {
        if (skip >= m_size)
            return 0;
        n = std::min(n, m_size - skip);
        std::size_t start = (m_head + skip) % m_cap;
        std::size_t first = std::min(n, m_cap - start);
        std::memcpy(p, m_data.get() + start, first);
        if (n > first)
            std::memcpy(p + first, m_data.get(), n - first);
        return n;
    }
    std::size_t read(std::uint8_t *p, std::size_t n)
    {
        n = peek(p, n);
        m_head = (m_head + n) % (m_cap ? m_cap : 1);
        m_size -= n;
        return n;
    }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_cap = 0;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

// Single producer, single consumer ring of interleaved float frames.
class PcmRing {
public:
    PcmRing(std::size_t frames, int channels)
        : m_buf(std::make_unique<float[]>(frames * channels)), m_frames(frames), m_channels(channels)
    {}
    std::size_t capacity() const { return m_frames; }
    std::size_t available() const { return m_w.load(std::memory_order_acquire) - m_r.load(std::memory_order_acquire); }
    std::size_t space() const { return m_frames - available(); }

    // Producer side.
    std::size_t write(const float *p, std::size_t frames)
    {
        std::size_t w = m_w.load(std::memory_order_relaxed);
        std::size_t r = m_r.load(std::memory_order_acquire);
        frames = std::min(frames, m_frames - (w - r));
        copyRing(w, frames, [&](std::size_t off, std::size_t at, std::size_t n) {
            std::memcpy(m_buf.get() + at * m_channels, p + off * m_channels, n * m_channels * sizeof(float));
        });
        m_w.store(w + frames, std::memory_order_release);
        return frames;
    }
    // Consumer side: adds up to frames frames onto out, times a gain that
    // goes in a straight line from `from` (first frame) to `to` (frame
    // `rampFrames` and after). A gain that jumps between two samples is heard
    // as a click; spread over a few milliseconds it is not.
    std::size_t mixInto(float *out, std::size_t frames, float from, float to, std::size_t rampFrames = 0)
    {
        std::size_t r = m_r.load(std::memory_order_relaxed);
        std::size_t w = m_w.load(std::memory_order_acquire);
        frames = std::min(frames, w - r);
        const std::size_t channels = static_cast<std::size_t>(m_channels);
        copyRing(r, frames, [&](std::size_t off, std::size_t at, std::size_t n) {
            const float *src = m_buf.get() + at * m_channels;
            float *dst = out + off * m_channels;
            for (std::size_t f = 0; f < n; ++f) {
                const std::size_t frame = off + f;
                const float gain = frame >= rampFrames ? to : from + (to - from) * (float(frame) / float(rampFrames));
                for (std::size_t c = 0; c < channels; ++c)
                    dst[f * channels + c] += src[f * channels + c] * gain;
            }
        });
        m_r.store(r + frames, std::memory_order_release);
        return frames;
    }

private:
    template <class F>
    void copyRing(std::size_t pos, std::size_t frames, F f)
    {
        std::size_t at = pos % m_frames;
        std::size_t first = std::min(frames, m_frames - at);
        if (first)
            f(0, at, first);
        if (frames > first)
            f(first, 0, frames - first);
    }

    std::unique_ptr<float[]> m_buf;
    std::size_t m_frames;
    int m_channels;
    std::atomic<std::size_t> m_w{0}; // frames written in total
    std::atomic<std::size_t> m_r{0}; // frames read in total
};

} // namespace engine

#endif
