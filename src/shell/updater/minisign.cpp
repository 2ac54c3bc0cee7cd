/*
 * Reads minisign keys and signatures and checks them with libsodium. Text passes through
 * file_text, lines_of and base64_decode and is then cut at fixed offsets into a PublicKey or a
 * Signature. verify and verify_file hash the message when the signature is prehashed, and both end
 * in verify_detached, which checks the message and then calls verify_trusted_comment, so success
 * covers both signatures. trusted_field checks no signature itself and has to be called after one
 * of these verifications has succeeded.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvala::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kMaxText = 16 * 1024;

void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // sodium_init returns 1 when the library is already set up, so only a negative value is a
        // failure. The process ends then, as no check could be carried out.
        if (sodium_init() < 0) std::abort();
    });
}

// Splits text into lines, dropping one trailing newline and any "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        // Without a newline `nl` is npos and the line is the whole rest. "A\r\nB\n" gives "A" and
        // "B", "A\n\n" gives "A" and an empty line, and an empty text gives no lines.
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The text of a minisign file: given as is, or as the base64 of the file.
std::optional<std::string> file_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
    if (starts_with(text, kUntrusted)) return std::string(text);
    // The decoded text is not looked at here; the parsers test it for its label themselves.
    return base64_decode(text);
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    init_sodium();
    // Padded base64 comes in groups of four characters. The upper bound is 65,536 characters,
    // which decode to at most 49,152 bytes.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4 * kMaxText) return std::nullopt;
    // Room for the unpadded case, cut to the real length at the end: "QUI=" reserves 3 bytes and
    // decodes to the 2 bytes "AB".
    std::string out(text.size() / 4 * 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium may stop at a foreign character and still report success.
    // Comparing `end` with the end of the text turns that into a failure.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
    // minisign prints the id as a little-endian 64-bit number.
    std::string out;
    char buf[3];
    // Runs from the last byte to the first; the decrement inside the condition lets an unsigned
    // index stop after 0. The bytes C1 3E 64 5A A3 F5 5D 95 come out as "955DF5A35A643EC1".
    for (size_t i = id.size(); i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%02X", id[i]);
        out += buf;
    }
    return out;
}

Result<PublicKey, std::string> parse_public_key(std::string_view text) {
    if (text.size() > kMaxText) return std::string("public key too long");
    std::string_view key_line;
    std::optional<std::string> file;
    auto trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
        trimmed.remove_suffix(1);
    // A bare key line encodes 42 bytes, which is 42 / 3 * 4 = 56 characters without padding, and
    // the algorithm letters "Ed" in front always encode to a start of "RW".
    if (trimmed.size() == 56 && starts_with(trimmed, "RW")) {
        key_line = trimmed;  // the bare key line
    } else {
        file = file_text(text);
        if (!file) return std::string("public key is neither a minisign key nor its base64");
        const auto lines = lines_of(*file);
        // Exactly two lines are accepted. A final newline adds none, but a blank line after the
        // key in a base64-encoded file counts as a third and is refused.
        if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
            return std::string("public key is not a minisign public key file");
        key_line = lines[1];
    }
    const auto raw = base64_decode(key_line);
    // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10
    // below. The exact size has to be tested before the copies.
    if (!raw || raw->size() != 2 + 8 + 32) return std::string("malformed public key");
    if (raw->compare(0, 2, "Ed") != 0) return std::string("unsupported public key algorithm");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<Signature, std::string> parse_signature(std::string_view text) {
    if (text.empty()) return std::string("missing signature");
    if (text.size() > 4 * kMaxText) return std::string("signature too long");
    const auto file = file_text(text);
    if (!file) return std::string("signature is neither a minisign signature nor its base64");
    const auto lines = lines_of(*file);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return std::string("malformed signature file");
    const auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 2 + 8 + 64) return std::string("malformed signature");
    Signature s;
    // The two algorithm marks differ only in the case of the second letter, so the comparison must
    // stay case-sensitive.
    if (raw->compare(0, 2, "ED") == 0) s.prehashed = true;
    else if (raw->compare(0, 2, "Ed") == 0) s.prehashed = false;
    else return std::string("unsupported signature algorithm");
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    // Copied, because the lines are views into `file`, which ends with this function.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = base64_decode(lines[3]);
    // The global signature is the bare 64 bytes, with no algorithm or key id in front.
    if (!global || global->size() != 64) return std::string("malformed global signature");
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

namespace {

// The detached signature over `message` (the file, or its BLAKE2b-512 hash).
Result<void, std::string> verify_detached(const PublicKey& key, const Signature& sig, std::string_view message) {
    init_sodium();
    // Compared first, so that a signature made with another key is reported with both ids and not
    // as a plain failed check.
    if (sig.key_id != key.key_id)
        return "signed with key " + key_id_text(sig.key_id) + ", expected " + key_id_text(key.key_id);
    if (crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.key.data()) != 0)
        return std::string("signature verification failed");
    return verify_trusted_comment(key, sig);
}

// Taking the array by reference keeps its size, so sizeof gives 64 and not the size of a pointer.
// The view points into the caller's array, which has to outlive it.
std::string_view hash_view(const unsigned char (&hash)[crypto_generichash_BYTES_MAX]) {
    return {reinterpret_cast<const char*>(hash), sizeof hash};
}

}  // namespace

Result<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& sig) {
    init_sodium();
    if (sig.key_id != key.key_id)
        return "signed with key " + key_id_text(sig.key_id) + ", expected " + key_id_text(key.key_id);
    // The global signature covers the 64 signature bytes followed by the comment, in this order. A
    // comment taken from another signature therefore does not verify.
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return std::string("trusted comment signature verification failed");
    return {};
}

Result<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view message) {
    init_sodium();
    if (!sig.prehashed) return verify_detached(key, sig, message);
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // The null key of length 0 selects the unkeyed hash, and the full 64 bytes of output are what
    // a prehashed signature covers.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    return verify_detached(key, sig, hash_view(hash));
}

Result<void, std::string> verify_file(const PublicKey& key, const Signature& sig, int fd) {
    init_sodium();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::string("the package file cannot be read");
    const auto size = static_cast<size_t>(st.st_size);
    if (!sig.prehashed) {
        // mmap refuses a length of 0, so an empty file is checked as an empty message.
        if (size == 0) return verify_detached(key, sig, {});
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) return std::string("the package file cannot be read");
        // The check has to finish before the mapping is removed, as the view points into it; the
        // result holds its own text.
        auto r = verify_detached(key, sig, std::string_view(static_cast<const char*>(map), size));
        ::munmap(map, size);
        return r;
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(64 * 1024);
    off_t at = 0;
    for (;;) {
        // pread takes its own offset, so the file is read from the start even though a download
        // has left the descriptor's position at the end.
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("the package file cannot be read");
        if (n == 0) break;
        crypto_generichash_update(&state, buf.data(), static_cast<size_t>(n));
        at += n;
    }
    // A file that became shorter or longer since fstat is reported as changed, before any
    // signature is checked.
    if (static_cast<size_t>(at) != size) return std::string("the package file changed while it was read");
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    return verify_detached(key, sig, hash_view(hash));
}

std::optional<std::string> trusted_field(const Signature& sig, std::string_view name) {
    std::optional<std::string> found;
    std::string_view rest = sig.trusted_comment;
    for (;;) {
        const size_t tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        // The field must be longer than the name, so the character after the name exists, and it
        // must be a colon. For "file", the field "file:a.tar.gz" gives "a.tar.gz", "filename:x"
        // does not match, and "file:" gives an empty value.
        if (field.size() > name.size() && field.substr(0, name.size()) == name && field[name.size()] == ':') {
            // With two fields of the same name neither is preferred, so the answer is the same as
            // for none.
            if (found) return std::nullopt;
            found = std::string(field.substr(name.size() + 1));
        }
        if (tab == std::string_view::npos) return found;
        rest.remove_prefix(tab + 1);
    }
}

}  // namespace quorvala::updater
