#pragma once
// UTF-8 and Latin-1 text helpers, and the few ASCII string helpers used everywhere.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace acars {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool utf8_valid(std::string_view s) noexcept;
// `s` with each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_replace_invalid(std::string_view s);
// The number of code points of valid UTF-8 `s` (an invalid byte counts as one).
std::size_t utf8_length(std::string_view s) noexcept;
// The first `max_code_points` code points of `s`, never splitting a sequence.
std::string utf8_cut(std::string_view s, std::size_t max_code_points);
// Decodes the strict UTF-8 sequence at `pos` into `cp`; returns its length in bytes,
// or 0 when the bytes there are not a well-formed sequence (or pos is at the end).
std::size_t utf8_decode(std::string_view s, std::size_t pos, char32_t& cp) noexcept;
// Decodes one code point at `pos` of valid UTF-8, advancing `pos`; an invalid
// byte gives U+FFFD and advances by one.
char32_t utf8_next(std::string_view s, std::size_t& pos) noexcept;
// Appends code point `cp` as UTF-8 (a surrogate or out-of-range value appends U+FFFD).
void utf8_append(std::string& out, char32_t cp);

// Outside text made one plain line for a terminal or a log: invalid UTF-8 becomes U+FFFD, and
// every control character but the tab (C0 with the line breaks, DEL, C1) becomes a visible
// escape ("\n", "\r", "\x1b", "\u009b"), so no text can move the cursor, retitle or clear
// the terminal, or start a line of its own.
std::string plain_line(std::string_view s);

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view s);
// UTF-8 as Latin-1 bytes; code points above U+00FF (and invalid bytes) become '?'.
std::string utf8_to_latin1(std::string_view s);

// ASCII letters lowered; other bytes unchanged.
std::string ascii_lower(std::string_view s);
// ASCII letters raised; other bytes unchanged.
std::string ascii_upper(std::string_view s);
// `s` without leading and trailing ASCII white space (" \t\n\r\f\v").
std::string_view strip(std::string_view s) noexcept;
// `s` without leading ASCII white space.
std::string_view lstrip(std::string_view s) noexcept;
// `s` without trailing ASCII white space.
std::string_view rstrip(std::string_view s) noexcept;
// The pieces between the occurrences of `sep`, empty ones included; an empty `sep` is not
// allowed (BadValue).
std::vector<std::string> split(std::string_view s, std::string_view sep);
// The pieces between runs of ASCII white space, no empty pieces.
std::vector<std::string> split_whitespace(std::string_view s);
// The pieces joined with `sep` between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Case-insensitive (ASCII) equality.
bool iequals(std::string_view a, std::string_view b) noexcept;
// The value of a hexadecimal digit in either case; -1 for any other character.
int hex_digit(char c) noexcept;

}  // namespace acars
