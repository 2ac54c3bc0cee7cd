// A minisign key pair made in the test, and signatures in minisign's file
// format, for the updater's tests.
#pragma once

#include "core/base64.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace quorvala::test {

class MinisignKey {
public:
    MinisignKey() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk_.data(), sk_.data());
        randombytes_buf(id_.data(), id_.size());
    }

    const std::array<uint8_t, 8>& id() const { return id_; }
    void set_id(const std::array<uint8_t, 8>& id) { id_ = id; }

    // The public key line ("RW...") and the key file.
    std::string key_line() const { return base64::encode("Ed" + bytes(id_) + bytes(pk_)); }
    std::string key_file() const { return "untrusted comment: minisign public key\n" + key_line() + "\n"; }
    // What the manifest keeps: the base64 of the key file.
    std::string manifest_key() const { return base64::encode(key_file()); }

    // The text of a .minisig file for `message`: "ED" (BLAKE2b-512 of the
    // message) when prehashed, else the legacy "Ed".
    std::string signature_file(std::string_view message, bool prehashed = true,
                               const std::string& trusted = "timestamp:1700000000\tfile:package.tar.gz") const {
        std::array<uint8_t, 64> sig{};
        if (prehashed) {
            unsigned char hash[64];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, hash, sizeof hash, sk_.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size(), sk_.data());
        }
        const std::string global_msg = bytes(sig) + trusted;
        std::array<uint8_t, 64> global{};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk_.data());
        return "untrusted comment: signature from minisign secret key\n" +
               base64::encode(std::string(prehashed ? "ED" : "Ed") + bytes(id_) + bytes(sig)) +
               "\ntrusted comment: " + trusted + "\n" + base64::encode(bytes(global)) + "\n";
    }
    // What a release description carries: the base64 of the .minisig file,
    // whose trusted comment names the package file as minisign writes it.
    std::string release_signature(std::string_view message, bool prehashed = true,
                                  const std::string& file = "quorvala-99.0.0-linux-x86_64.tar.gz") const {
        return base64::encode(
            signature_file(message, prehashed, "timestamp:1700000000\tfile:" + file + (prehashed ? "\thashed" : "")));
    }

private:
    template <size_t N>
    static std::string bytes(const std::array<uint8_t, N>& a) {
        return std::string(reinterpret_cast<const char*>(a.data()), N);
    }
    std::array<uint8_t, 32> pk_{};
    std::array<uint8_t, 64> sk_{};
    std::array<uint8_t, 8> id_{};
};

}  // namespace quorvala::test
