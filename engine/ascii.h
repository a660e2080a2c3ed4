/*
 * ascii.h - how the engine reads the text a station sends: letters, digits
 * and decimal numbers in the terms of the C locale, whatever locale the
 * process runs under.
 *
 * The program sets the C library's locale from the listener's environment,
 * and the C library's classes, case mapping and number reading follow it:
 * under tr_TR.UTF-8 std::tolower('I') is 'I' (the Turkish capital I is not
 * the capital of 'i') and std::strtod("9.984") is 9 (the decimal separator
 * is a comma). Headers, playlists and HLS tags are ASCII with a point, so
 * every parser of the engine reads them through these functions and never
 * through <cctype>, strtod or strtol.
 *
 * Pure functions without state; any thread may call them.
 */
#ifndef KORVEL_ENGINE_ASCII_H
#define KORVEL_ENGINE_ASCII_H

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace engine {

constexpr bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool asciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool asciiAlnum(char c) { return asciiAlpha(c) || asciiDigit(c); }
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The decimal number at the start of s ("9.984" of "9.984,title"), read
// with a point whatever the locale; nothing when s does not start with one.
// No sign, no leading blanks, no hexadecimal form.
inline std::optional<double> leadingDecimal(std::string_view s)
{
    if (s.empty() || !(asciiDigit(s.front()) || s.front() == '.'))
        return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc())
        return std::nullopt;
    return v;
}

// The whole of s as a plain whole number (digits only); nothing otherwise or
// beyond the range of T.
template <typename T>
std::optional<T> wholeNumber(std::string_view s)
{
    if (s.empty() || !asciiDigit(s.front()))
        return std::nullopt;
    T v{};
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

} // namespace engine

#endif
