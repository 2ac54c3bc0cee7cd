// minisign signatures: the public key, the signature file, and verification
// with libsodium's Ed25519. Both signature forms are understood: "ED" signs
// the BLAKE2b-512 hash of the file (minisign's default), "Ed" the file itself
// (the legacy form). The key id of the signature must be the key's, and the
// global signature over the trusted comment must verify too.
#pragma once

#include "core/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvala::updater {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " label
    std::array<uint8_t, 64> global_signature{};
};

// A public key given as the base64 of a minisign public key file (the form
// the manifest keeps), as that file's text, or as its bare key line.
Result<PublicKey, std::string> parse_public_key(std::string_view text);

// A signature given as the base64 of a .minisig file (the form the release
// description carries) or as that file's text.
Result<Signature, std::string> parse_signature(std::string_view text);

// Checks `message` against the signature and the key.
Result<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view message);

// The same for the file open at `fd`, read from its start: the prehashed form
// is hashed as it is read; the legacy form signs the whole file, which is
// mapped rather than read into memory.
Result<void, std::string> verify_file(const PublicKey& key, const Signature& sig, int fd);

// Checks only the global signature: that the key signed this signature with
// its trusted comment. What the comment says can then be relied on.
Result<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& sig);

// The value of a tab-separated "<name>:<value>" field of the trusted comment
// (minisign writes "timestamp:<t>\tfile:<name>\thashed"); nullopt when absent
// or given twice.
std::optional<std::string> trusted_field(const Signature& sig, std::string_view name);

// The key id as minisign prints it ("955DF5A35A643EC1").
std::string key_id_text(const std::array<uint8_t, 8>& id);

// Strict standard base64 (padding required, no whitespace); nullopt when not.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quorvala::updater
