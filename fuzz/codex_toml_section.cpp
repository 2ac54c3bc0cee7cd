// Removal of the [mcp_servers.quorvala] section from arbitrary Codex config
// text: no header line survives, every other line keeps its text, and the
// result ends in exactly one line feed (or is empty).

#include "mcp/agent_registration.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Lines split at line feeds; with `strip_cr` a carriage return right before a
// line feed goes too (the reading rule for input text).
std::vector<std::string_view> lines_of(std::string_view s, bool strip_cr) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        if (nl == std::string_view::npos) nl = s.size();
        std::string_view l = s.substr(pos, nl - pos);
        if (strip_cr && !l.empty() && l.back() == '\r' && nl < s.size()) l.remove_suffix(1);
        out.push_back(l);
        pos = nl + 1;
    }
    return out;
}

bool is_ascii_header(std::string_view l) {
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
    return l == "[mcp_servers.quorvala]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string out = quorvala::agents::remove_toml_section(in);

    if (!out.empty() && out.back() != '\n') std::abort();
    if (out.size() > 1 && out.ends_with("\n\n")) std::abort();
    if (out.size() > in.size() + 1) std::abort();

    // Every kept line is a line of the input, in order, and none is a header.
    auto in_lines = lines_of(in, true);
    size_t next = 0;
    for (std::string_view l : lines_of(out, false)) {
        if (is_ascii_header(l)) std::abort();
        while (next < in_lines.size() && in_lines[next] != l) ++next;
        if (next == in_lines.size()) std::abort();
        ++next;
    }

    // Appending a section after the removal always leaves exactly one header.
    const std::string enabled = out + "\n[mcp_servers.quorvala]\nurl = \"http://localhost:4000/mcp\"\n";
    const std::string again = quorvala::agents::remove_toml_section(enabled);
    for (std::string_view l : lines_of(again, false)) {
        if (is_ascii_header(l)) std::abort();
    }
    return 0;
}
