// minisign verification: both signature forms, and every way a signature
// can fail to vouch for a package.
#include "minisign_signer.hpp"
#include "shell/updater/minisign.hpp"
#include "support/temp_home.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <functional>

namespace quorvala::updater {
namespace {

using test::MinisignKey;

// Verifies `message` held in memory and the same bytes in a file, which must
// agree.
Result<void, std::string> check(const std::string& key_text, const std::string& sig_text, std::string_view message) {
    // The prefixes tell the cases which stage refused: a key or signature that cannot be parsed
    // never reaches verification, whose own messages come back without a prefix.
    auto key = parse_public_key(key_text);
    if (!key) return "key: " + key.error();
    auto sig = parse_signature(sig_text);
    if (!sig) return "signature: " + sig.error();
    auto in_memory = verify(key.value(), sig.value(), message);
    const int fd = ::memfd_create("package", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) std::abort();
    // The descriptor's offset is at the end after the write, so verify_file must read from the
    // beginning on its own account.
    auto in_file = verify_file(key.value(), sig.value(), fd);
    ::close(fd);
    // Only the outcomes have to agree, not the wording. A disagreement fails the running test,
    // while the caller still gets the in-memory result.
    EXPECT_EQ(in_memory.ok(), in_file.ok()) << (in_memory.ok() ? in_file.error() : in_memory.error());
    return in_memory;
}

// Replaces line `n` (0-based) of a signature file.
std::string with_line(const std::string& file, size_t n, const std::string& line) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(file.substr(start, nl - start));
    lines.at(n) = line;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

TEST(Minisign, SignaturesVerifyOnlyWhenEverythingMatches) {
    const MinisignKey key, other;
    MinisignKey same_id_other_key;
    // With the ids equal, the comparison of key ids lets this key through, and only the signature
    // itself can reveal that it is a different one.
    same_id_other_key.set_id(key.id());
    // Holds bytes that are not text, so handling the package as a text string somewhere would be
    // noticed.
    const std::string package = "quorvala package bytes \x01\x02\xff and more";
    const std::string good = key.signature_file(package);

    struct Case {
        const char* name;
        std::function<Result<void, std::string>()> run;
        bool ok;
        const char* error_has = "";
    };
    const Case cases[] = {
        {"good ED (prehashed), as base64", [&] { return check(key.manifest_key(), key.release_signature(package), package); }, true},
        {"good ED, as file text", [&] { return check(key.manifest_key(), good, package); }, true},
        {"good Ed (legacy)", [&] { return check(key.manifest_key(), key.release_signature(package, false), package); }, true},
        {"key as its bare line", [&] { return check(key.key_line(), good, package); }, true},
        {"key as its file text", [&] { return check(key.key_file(), good, package); }, true},
        {"byte flipped, ED", [&] {
             std::string p = package;
             // One bit is changed and the length stays the same, so nothing but the signature can
             // catch it.
             p[5] ^= 0x01;
             return check(key.manifest_key(), good, p);
         }, false, "verification failed"},
        {"byte flipped, Ed", [&] {
             std::string p = package;
             p.back() ^= 0x80;
             return check(key.manifest_key(), key.signature_file(package, false), p);
         }, false, "verification failed"},
        {"package cut short", [&] { return check(key.manifest_key(), good, package.substr(0, package.size() - 1)); },
         false, "verification failed"},
        {"wrong key id", [&] { return check(key.manifest_key(), other.release_signature(package), package); },
         false, "signed with key"},
        {"right key id, other key", [&] { return check(key.manifest_key(), same_id_other_key.release_signature(package), package); },
         false, "verification failed"},
        {"signature truncated", [&] { return check(key.manifest_key(), good.substr(0, good.size() / 2), package); },
         false, "signature: "},
        {"signature base64 truncated", [&] {
             // Four characters are one whole base64 group, so the length still divides by four and
             // the loss shows only in the decoded text.
             const std::string b64 = key.release_signature(package);
             return check(key.manifest_key(), b64.substr(0, b64.size() - 4), package);
         }, false, "signature: "},
        {"no global signature line", [&] { return check(key.manifest_key(), good.substr(0, good.rfind('\n', good.size() - 2) + 1), package); },
         false, "signature: "},
        {"trusted comment changed", [&] {
             // The package and its signature still match here; only the global signature vouches
             // for the comment.
             return check(key.manifest_key(), with_line(good, 2, "trusted comment: timestamp:1700000000\tfile:other.tar.gz"), package);
         }, false, "trusted comment"},
        {"global signature from another key", [&] {
             // The search starts before the final newline and so finds the start of the last line.
             // 88 characters are the base64 of a 64-byte signature: 22 groups of four. It is well
             // formed, but made by the other key.
             const std::string theirs = other.signature_file(package);
             return check(key.manifest_key(), with_line(good, 3, theirs.substr(theirs.rfind('\n', theirs.size() - 2) + 1, 88)), package);
         }, false, "trusted comment"},
        {"missing signature", [&] { return check(key.manifest_key(), "", package); }, false, "missing signature"},
        {"signature of another algorithm", [&] {
             std::string sig = good;
             const size_t at = sig.find('\n') + 1;
             // "RUQ" is the base64 of "ED"; "RkQ" of "FD".
             sig.replace(at, 3, "RkQ");
             return check(key.manifest_key(), sig, package);
         }, false, "algorithm"},
        {"not a signature at all", [&] { return check(key.manifest_key(), "not base64 !!", package); }, false, "signature: "},
        {"malformed key", [&] { return check("untrusted comment: minisign public key\nRWQnot+a+key\n", good, package); },
         false, "key: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = c.run();
        EXPECT_EQ(r.ok(), c.ok);
        // A case that wrongly verifies has no error to look at; the comparison above has already
        // reported it.
        if (!c.ok && !r.ok()) {
            EXPECT_NE(r.error().find(c.error_has), std::string::npos) << r.error();
        }
    }
}

TEST(Minisign, TrustedCommentFieldsAreReadWhole) {
    struct Case {
        const char* comment;
        std::optional<std::string> file;
    };
    // Fields are separated by tabs, so a space belongs to the name. The key must match in full:
    // neither "profile:" nor "files:" is "file:". A field that is present but empty gives "",
    // which differs from one that is absent.
    const Case cases[] = {
        {"timestamp:1700000000\tfile:quorvala-1.0.0-linux-x86_64.tar.gz\thashed", "quorvala-1.0.0-linux-x86_64.tar.gz"},
        {"timestamp:1700000000\tfile:quorvala-1.0.0-linux-x86_64.tar.gz", "quorvala-1.0.0-linux-x86_64.tar.gz"},
        {"file:a b.tar.gz", "a b.tar.gz"},
        {"file:", ""},
        {"timestamp:1700000000", std::nullopt},
        {"profile:x.tar.gz", std::nullopt},
        {"files:x.tar.gz", std::nullopt},
        {"file:a.tar.gz\tfile:b.tar.gz", std::nullopt},  // two names: neither counts
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        Signature sig;
        // Only the comment is filled in, as reading a field involves no verification. Callers must
        // have verified the signature before they rely on the value.
        sig.trusted_comment = c.comment;
        EXPECT_EQ(trusted_field(sig, "file"), c.file);
    }
}

TEST(Minisign, TheManifestKeyParsesWithItsPrintedId) {
    const auto text = fs::read_file(QUORVALA_SOURCE_DIR "/src/quorvala.conf.json");
    ASSERT_TRUE(text.ok());
    const Json doc = Json::parse(text.value());
    const auto key = parse_public_key(doc["plugins"]["updater"]["pubkey"].get<std::string>());
    ASSERT_TRUE(key.ok()) << key.error();
    // Eight id bytes print as 16 hex digits. The expected text belongs to the key in the
    // configuration, so replacing that key means changing it here too.
    EXPECT_EQ(key_id_text(key.value().key_id), "955DF5A35A643EC1");
}

// The minisign program's own output verifies, in both forms; a key it made
// refuses a signature of another of its keys.
TEST(Minisign, SignaturesMadeByTheMinisignProgramVerify) {
    if (process::find_in_path("minisign", process::current_env()["PATH"]).empty())
        GTEST_SKIP() << "minisign is not installed (scripts/install-deps.sh installs it)";
    test::TempDir dir;
    // A failed ASSERT leaves only this lambda, not the test, so the steps after a failed command
    // still run and may report errors that merely follow from it.
    auto run = [&](std::vector<std::string> argv) {
        process::SpawnOptions o;
        o.argv = std::move(argv);
        o.cwd = dir.path().string();
        auto r = process::run(o, std::chrono::seconds(30));
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r.value().exited_ok()) << r.value().err;
    };
    // -W makes keys without a password; otherwise the program would ask for one and the test would
    // wait until the timeout.
    run({"minisign", "-G", "-W", "-p", "a.pub", "-s", "a.key"});
    run({"minisign", "-G", "-W", "-p", "b.pub", "-s", "b.key"});
    const std::string package(300000, 'q');
    ASSERT_TRUE(fs::atomic_write(dir / "pkg.tar.gz", package).ok());
    run({"minisign", "-S", "-s", "a.key", "-m", "pkg.tar.gz", "-x", "prehashed.minisig"});
    // -l asks for the legacy form, which signs the package itself instead of its hash.
    run({"minisign", "-S", "-l", "-s", "a.key", "-m", "pkg.tar.gz", "-x", "legacy.minisig"});
    run({"minisign", "-S", "-s", "b.key", "-m", "pkg.tar.gz", "-x", "other.minisig"});
    const std::string pub = fs::read_file(dir / "a.pub").value();
    // The manifest form is the base64 of the whole key file, comment line included, so the key
    // inside it is encoded twice.
    const std::string manifest_form = base64::encode(pub);
    // 152 characters are 38 groups of four, which is what a file of 112 to 114 bytes encodes to.
    EXPECT_EQ(manifest_form.size(), 152u);
    for (const char* sig : {"prehashed.minisig", "legacy.minisig"}) {
        SCOPED_TRACE(sig);
        const std::string text = fs::read_file(dir / sig).value();
        EXPECT_TRUE(check(manifest_form, base64::encode(text), package).ok());
        // The same signature must refuse the package with one byte added, so the success above
        // cannot come from a check that accepts everything.
        EXPECT_FALSE(check(manifest_form, base64::encode(text), package + "x").ok());
    }
    // Parsed from the plain file text this time, while the loop above passed it as base64;
    // parse_signature takes both.
    const auto prehashed = parse_signature(fs::read_file(dir / "prehashed.minisig").value());
    ASSERT_TRUE(prehashed.ok());
    EXPECT_TRUE(prehashed.value().prehashed);
    // The trusted comment names the signed file by its name alone.
    EXPECT_EQ(trusted_field(prehashed.value(), "file"), std::optional<std::string>("pkg.tar.gz"));
    EXPECT_FALSE(check(manifest_form, fs::read_file(dir / "other.minisig").value(), package).ok());
}

}  // namespace
}  // namespace quorvala::updater
