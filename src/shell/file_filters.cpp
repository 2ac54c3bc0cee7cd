/*
 * Builds a glob pattern in which each ASCII letter becomes a two-letter bracket set and other
 * characters stand for themselves.
 */
#include "shell/file_filters.hpp"

namespace quorvala::shell {

std::string extension_glob(std::string_view extension) {
    std::string out = "*.";
    for (char c : extension) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            // "7z" becomes "*.7[zZ]": the digit is copied and the letter gets both cases.
            const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
            out += '[';
            out += l;
            out += static_cast<char>(l - 'a' + 'A');
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Inside brackets a glob character is literal, so "*" becomes "[*]".
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace quorvala::shell
