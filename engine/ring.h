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
        data_ = std::make_unique<std::uint8_t[]>(capacity);
        cap_ = capacity;
        head_ = size_ = 0;
    }
    std::size_t capacity() const { return cap_; }
    std::size_t size() const { return size_; }
    std::size_t free() const { return cap_ - size_; }

    // Appends as much as fits; returns how much that was.
    std::size_t write(const std::uint8_t *p, std::size_t n)
    {
        n = std::min(n, free());
        std::size_t tail = (head_ + size_) % (cap_ ? cap_ : 1);
        std::size_t first = std::min(n, cap_ - tail);
        if (first)
            std::memcpy(data_.get() + tail, p, first);
        if (n > first)
            std::memcpy(data_.get(), p + first, n - first);
        size_ += n;
        return n;
    }
    // Copies up to n bytes from offset skip on without taking them.
    std::size_t peek(std::uint8_t *p, std::size_t n, std::size_t skip = 0) const
    {
        if (skip >= size_)
            return 0;
        n = std::min(n, size_ - skip);
        std::size_t start = (head_ + skip) % cap_;
        std::size_t first = std::min(n, cap_ - start);
        std::memcpy(p, data_.get() + start, first);
        if (n > first)
            std::memcpy(p + first, data_.get(), n - first);
        return n;
    }
    std::size_t read(std::uint8_t *p, std::size_t n)
    {
        n = peek(p, n);
        head_ = (head_ + n) % (cap_ ? cap_ : 1);
        size_ -= n;
        return n;
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t cap_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// Single producer, single consumer ring of interleaved float frames.
class PcmRing {
public:
    PcmRing(std::size_t frames, int channels)
        : buf_(std::make_unique<float[]>(frames * channels)), frames_(frames), channels_(channels)
    {
    }
    std::size_t capacity() const { return frames_; }
    std::size_t available() const { return w_.load(std::memory_order_acquire) - r_.load(std::memory_order_acquire); }
    std::size_t space() const { return frames_ - available(); }

    // Producer side.
    std::size_t write(const float *p, std::size_t frames)
    {
        std::size_t w = w_.load(std::memory_order_relaxed);
        std::size_t r = r_.load(std::memory_order_acquire);
        frames = std::min(frames, frames_ - (w - r));
        copyRing(w, frames, [&](std::size_t off, std::size_t at, std::size_t n) {
            std::memcpy(buf_.get() + at * channels_, p + off * channels_, n * channels_ * sizeof(float));
        });
        w_.store(w + frames, std::memory_order_release);
        return frames;
    }
    // Consumer side: adds up to frames frames times gain onto out.
    std::size_t mixInto(float *out, std::size_t frames, float gain)
    {
        std::size_t r = r_.load(std::memory_order_relaxed);
        std::size_t w = w_.load(std::memory_order_acquire);
        frames = std::min(frames, w - r);
        copyRing(r, frames, [&](std::size_t off, std::size_t at, std::size_t n) {
            const float *src = buf_.get() + at * channels_;
            float *dst = out + off * channels_;
            for (std::size_t i = 0; i < n * channels_; ++i)
                dst[i] += src[i] * gain;
        });
        r_.store(r + frames, std::memory_order_release);
        return frames;
    }

private:
    template <class F> void copyRing(std::size_t pos, std::size_t frames, F f)
    {
        std::size_t at = pos % frames_;
        std::size_t first = std::min(frames, frames_ - at);
        if (first)
            f(0, at, first);
        if (frames > first)
            f(first, 0, frames - first);
    }

    std::unique_ptr<float[]> buf_;
    std::size_t frames_;
    int channels_;
    std::atomic<std::size_t> w_{0};  // frames written in total
    std::atomic<std::size_t> r_{0};  // frames read in total
};

}  // namespace engine

#endif
