/*
 * icy.h - parsers for what an internet radio server sends before and inside
 * the audio: the response head (HTTP/1.x or Shoutcast's "ICY 200 OK") and the
 * metadata blocks that ICY servers interleave with the audio every
 * icy-metaint bytes.
 *
 * Pure code without I/O, fed chunk by chunk in any split: the stream's
 * download thread feeds them from the libcurl callbacks, tests and fuzz
 * targets feed them directly. Every input is untrusted, so every size is
 * bounded by the limits below. An object is used by one thread at a time.
 */
#ifndef KORVEL_ENGINE_ICY_H
#define KORVEL_ENGINE_ICY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Limits of a response head. A head over any of them fails.
inline constexpr std::size_t kMaxHeadBytes = 32 * 1024;
inline constexpr std::size_t kMaxHeadLines = 200;
// A metadata block is one length byte times 16.
inline constexpr std::size_t kMaxMetaBlock = 255 * 16;
// icy-metaint values outside kMinMetaInt..kMaxMetaInt are treated as absent.
// Servers use 8192 to 32768; an interval of a few bytes only serves to make
// the client handle a metadata block for every few bytes of audio.
inline constexpr long kMinMetaInt = 256;
inline constexpr long kMaxMetaInt = 1L << 24;

// Collects the lines of one response head up to the empty line.
class ResponseHead {
public:
    enum class State { NeedMore, Complete, Failed };

    // Takes bytes of the head; returns how many were used. Once the empty
    // line has been read (Complete) or the head is malformed or too big
    // (Failed), nothing more is used: the rest belongs to the body.
    std::size_t feed(std::span<const char> data);
    std::size_t feed(std::string_view data) { return feed(std::span<const char>(data.data(), data.size())); }

    State state() const { return m_state; }
    // Forgets everything, for the next response (a redirect's target).
    void reset() { *this = ResponseHead(); }

    // The status line and the header lines, byte for byte without the line
    // end (CR LF or a bare LF). Valid once Complete.
    const std::vector<std::string> &lines() const { return m_lines; }
    bool icy() const { return m_icy; } // status line "ICY nnn ..."
    int status() const { return m_status; }

    // First header of that name (case ignored), value without the blanks
    // around it.
    std::optional<std::string_view> value(std::string_view name) const;
    // Content-Type in lower case without parameters ("audio/mpeg"); empty
    // when absent.
    std::string contentType() const;
    // icy-metaint when it is a plain number in kMinMetaInt..kMaxMetaInt, else 0.
    long metaInt() const;
    // icy-br in kbit/s (the first number of "128" or "128,128"; a value
    // over 10000 is read as bit/s); 0 when absent or not a number.
    int bitRateKbps() const;
    // The lines as a tag list: each line zero-terminated, then one more
    // zero byte. Lines with a zero byte inside are left out.
    std::string tagList() const;

private:
    bool takeLine(std::string &&line);

    State m_state = State::NeedMore;
    std::vector<std::string> m_lines;
    std::string m_partial;
    std::size_t m_total = 0;
    bool m_icy = false;
    int m_status = 0;
};

// Splits an ICY body into audio and metadata blocks. With metaInt 0 all
// bytes are audio.
class IcyDemux {
public:
    using AudioSink = std::function<void(std::span<const std::uint8_t>)>;
    // A complete, non-empty block with its trailing zero bytes removed
    // (at most kMaxMetaBlock bytes).
    using MetaSink = std::function<void(std::string_view)>;

    explicit IcyDemux(long metaInt = 0) : m_metaInt(metaInt > 0 && metaInt <= kMaxMetaInt ? metaInt : 0) {}

    // Audio runs are reported as pieces of data, in order; a block is
    // reported once its last byte has arrived.
    void feed(std::span<const std::uint8_t> data, const AudioSink &audio, const MetaSink &meta);
    // How many of the bytes fed so far were audio.
    std::uint64_t audioBytes() const { return m_audioTotal; }

private:
    enum class Phase { Audio, Length, Block };
    long m_metaInt;
    Phase m_phase = Phase::Audio;
    long m_untilMeta = 0; // audio bytes left before the next length byte
    std::size_t m_blockLeft = 0;
    std::string m_block;
    std::uint64_t m_audioTotal = 0;
    bool m_started = false;
};

// The StreamTitle of a metadata block ("StreamTitle='x';"), quotes removed;
// empty when there is none. Used by tests and tools, the player reads the
// block itself.
std::string streamTitle(std::string_view block);

} // namespace engine

#endif
