// UTF-8 as the back end reads it, and Unicode white space. Decoding is strict:
// overlong forms, surrogates and values past U+10FFFF are invalid, like any
// byte that starts no sequence. Invalid bytes are never white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvala::utf8 {

// What next() gives for a byte that starts no valid sequence.
inline constexpr uint32_t kInvalid = 0xFFFFFFFF;

// The length of the valid sequence at s[i] (1 to 4), or 0 when the bytes there
// start none.
size_t sequence_length(std::string_view s, size_t i);

// Decodes the code point at s[i] and moves i past it. A byte that starts no
// valid sequence decodes as kInvalid and moves i by one.
uint32_t next(std::string_view s, size_t& i);

bool valid(std::string_view s);

// A copy with every invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view s);

// Appends one code point as UTF-8.
void append(std::string& out, uint32_t code_point);

// The White_Space property: the ASCII blanks, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(uint32_t code_point);

// The byte length of the white-space character at s[i], 0 when there is none.
size_t white_space_at(std::string_view s, size_t i);

// Removes white space at both ends.
std::string_view trim(std::string_view s);

// Lowers the ASCII letters only, whatever the locale, leaving every other
// byte as it is (no byte of a multi-byte sequence is ASCII). For comparing
// with ASCII names: no non-ASCII character lowers to an ASCII letter, so this
// decides equality with them as full Unicode lowering would.
std::string ascii_lower(std::string_view s);
// Whether `s` is `lower` but for the case of ASCII letters; `lower` is
// already in lower case. Decided as ascii_lower(s) == lower, without a copy.
bool ascii_equal_lower(std::string_view s, std::string_view lower);

}  // namespace quorvala::utf8
