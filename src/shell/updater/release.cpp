/*
 * Turns the text of a release description into a Release, and builds the package name and the
 * quoted form of outside text used in errors. parse_release tests the size before it parses, then
 * the version, the platform's entry, and last the signature and address. The signature is only
 * known to be non-empty afterwards; verifying it is left to the caller.
 */
#include "shell/updater/release.hpp"

#include "core/json.hpp"
#include "core/utf8.hpp"


namespace quorvala::updater {

namespace {

// A missing field and one that is not a string both give empty text. That is accepted for "notes"
// and "pub_date", while an empty "url" or "signature" is refused by the tests further down.
std::string text_field(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && utf8::ascii_equal_lower(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string package_file_name(std::string_view version) {
    return "quorvala-" + std::string(version) + "-" + std::string(kPlatform) + ".tar.gz";
}

std::string as_literal(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

Result<Release, std::string> parse_release(std::string_view json_text, std::string_view platform) {
    if (json_text.size() > kMaxDescriptionBytes) return std::string("release description too large");
    // The last argument turns exceptions off, so malformed text gives a discarded value, which the
    // next line tests.
    Json doc = Json::parse(json_text.begin(), json_text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::string("release description is not a JSON object");
    Release r;
    r.version = text_field(doc, "version");
    auto parsed = parse_version(r.version);
    if (!parsed) return "release version " + as_literal(r.version.substr(0, 64)) + " is not a semantic version";
    r.parsed = std::move(*parsed);
    r.notes = text_field(doc, "notes");
    r.date = text_field(doc, "pub_date");
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return std::string("release lists no platforms");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
        return "release has no package for " + std::string(platform);
    r.url = text_field(*entry, "url");
    r.signature = text_field(*entry, "signature");
    if (r.signature.empty()) return std::string("release package has no signature");
    if (!starts_with_ci(r.url, "https://") || r.url.size() <= 8)
        return std::string("release package address is not https");
    return r;
}

}  // namespace quorvala::updater
