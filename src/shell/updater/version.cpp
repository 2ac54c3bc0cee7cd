/*
 * Turns version text into numbers and identifiers and ranks two such results. parse_version peels
 * the text from the right: the build part, then the pre-release part, and what remains must be
 * exactly three numbers. compare_versions depends on the form the parser enforces, because it
 * orders numeric identifiers by their length and so needs them free of leading zeros. Nothing here
 * keeps state between calls.
 */
#include "shell/updater/version.hpp"

#include <charconv>

namespace quorvala::updater {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A numeric part: digits, no leading zero unless it is "0", fits 64 bits.
std::optional<uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports an error for a value above 64 bits, so an oversized number is refused
    // instead of wrapping.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and empty text gives one empty piece. The
// callers' checks refuse empty pieces, which is how stray separators are caught. The pieces are
// views into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    if (text.empty() || text.size() > 256) return std::nullopt;
    Version v;
    // The build part goes first because it may contain dashes: in "1.2.3+a-b" the dash must not
    // start a pre-release.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!identifier_chars(id)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!identifier_chars(id)) return std::nullopt;
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // With equal numbers, 1.0.0 against 1.0.0-rc.1 gives 1.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        const bool nx = all_digits(x), ny = all_digits(y);
        // Numeric identifiers stay text, so even those too long for 64 bits compare correctly: "9"
        // is below "10" by length.
        if (nx && ny) {
            // Equal-length digit strings without leading zeros compare as text.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (nx != ny) {
            return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // All shared identifiers are equal here, so the longer list wins: "rc" ranks below "rc.1".
    return cmp(a.pre.size(), b.pre.size());
}

}  // namespace quorvala::updater
