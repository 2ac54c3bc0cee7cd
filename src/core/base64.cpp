/*
 * Turns bytes into base64 text, three bytes to four characters, writing into a string that is
 * sized once up front.
 */
#include "core/base64.hpp"

namespace quorvala::base64 {

std::string encode(const uint8_t* data, size_t len) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Prefilled with "=", so padding is whatever stays unwritten: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters, of which the last byte fills two and leaves "==". Empty input gives an empty
    // string.
    std::string out((len + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (i < len) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < len) v |= uint32_t(data[i + 1]) << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        if (i + 1 < len) *o++ = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

}  // namespace quorvala::base64
