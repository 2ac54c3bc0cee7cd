// The whole update against a local HTTPS release host (node, with a
// certificate made by openssl for the test): only a newer release with a
// package signed by the configured key replaces the installed executable;
// every bad answer ends the check, the download or the install with an
// error and the installed file unchanged.
#include "elf_fixture.hpp"
#include "minisign_signer.hpp"
#include "shell/updater/updater.hpp"
#include "support/temp_home.hpp"

#include "core/base64.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvala::updater {
namespace {

namespace stdfs = std::filesystem;

// A file that cannot be read yields a marker text instead of an error, so a later comparison with
// the expected contents fails and shows why.
std::string read(const stdfs::path& p) {
    auto r = fs::read_file(p);
    return r.ok() ? r.value() : std::string("<unreadable>");
}

// Missing parent folders are created, so callers can name a nested path directly. A failed ASSERT
// returns only from this helper; the caller carries on.
void write(const stdfs::path& p, std::string_view bytes) {
    stdfs::create_directories(p.parent_path());
    ASSERT_TRUE(fs::atomic_write(p, bytes).ok()) << p;
}

// Runs a command to its end, for at most 60 seconds. A failure is reported with the command's
// stderr, but the fatal assertion leaves only this function, so the suite setup goes on to its
// next step.
void run_ok(std::vector<std::string> argv, const stdfs::path& cwd) {
    process::SpawnOptions o;
    o.argv = std::move(argv);
    o.cwd = cwd.string();
    auto r = process::run(o, std::chrono::seconds(60));
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.value().exited_ok()) << o.argv[0] << ": " << r.value().err;
}

// tests/support/update-server.mjs as a child process.
class Host {
public:
    // Returns only once the child has printed its port, so url() can be used right after. It is
    // void because gtest's fatal assertions need a function without a return value.
    void start(const stdfs::path& cert, const stdfs::path& key, const stdfs::path& root) {
        process::SpawnOptions o;
        o.argv = {"node", QUORVALA_SOURCE_DIR "/tests/support/update-server.mjs", "--cert", cert.string(), "--key",
                  key.string(), "--root", root.string()};
        o.stdin_mode = process::Stdio::Pipe;
        o.stdout_mode = process::Stdio::Pipe;
        // Node's own error messages go straight to the test's output.
        o.stderr_mode = process::Stdio::Inherit;
        auto child = process::spawn(o);
        ASSERT_TRUE(child.ok()) << "cannot start node";
        child_ = child.value();
        // The child announces itself with one line, such as "port 40123". Reading byte by byte
        // stops exactly at the newline; if the child ends early, read() returns 0, the loop stops
        // and the check below fails with what was read.
        std::string line;
        char c;
        while (::read(child_.stdout_fd, &c, 1) == 1 && c != '\n') line += c;
        // rfind with position 0 looks only at the start of the line, so this is a prefix test.
        // "port " has five characters, hence substr(5) for the number.
        ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
        port = std::stoi(line.substr(5));
    }
    // The pid test matters because kill() with 0 or a negative pid would signal a whole process
    // group. The signal has to precede waitpid, which blocks until the child has ended and then
    // reaps it.
    ~Host() {
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGTERM);
            ::waitpid(child_.pid, nullptr, 0);
            ::close(child_.stdin_fd);
            ::close(child_.stdout_fd);
        }
    }
    // Valid only after start() has set the port. The path must begin with a slash, and the host is
    // given as the IP address that the "good" certificate names.
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
    int port = 0;

private:
    process::Child child_;
};

// An empty url or signature leaves that field out altogether rather than writing an empty string;
// the "missing signature" case depends on this.
std::string description(const std::string& version, const std::string& url, const std::string& signature) {
    Json entry = Json::object();
    if (!url.empty()) entry["url"] = url;
    if (!signature.empty()) entry["signature"] = signature;
    return json::dump(Json{{"version", version}, {"platforms", {{"linux-x86_64", entry}}}});
}

// The keys, certificates, packages and hosts are costly to make, so the whole suite shares them.
// Each test changes only its own installed copy and the description it serves.
class UpdateFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir;
        // Only this key is put into the configuration; other_key makes signatures that are well
        // formed but come from the wrong signer.
        key = new test::MinisignKey;
        other_key = new test::MinisignKey;
        const auto d = dir->path();
        // Two certificates: one for 127.0.0.1, one for another name.
        for (const auto& [name, san] : {std::pair<std::string, std::string>{"good", "IP:127.0.0.1"},
                                        {"misnamed", "DNS:updates.example"}}) {
            // Each certificate is self-signed, so it can serve as its own CA file. The
            // subjectAltName is what the client compares with the address, and -nodes leaves the
            // private key without a passphrase, so the host can load it unattended.
            run_ok({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=quorvala test",
                    "-addext", "subjectAltName=" + san},
                   d);
        }
        // With both certificates trusted, the host with the wrong name can fail only because of
        // its name, not because its certificate is unknown.
        write(d / "both.pem", read(d / "good.pem") + read(d / "misnamed.pem"));
        // The packages: one with a new executable, one without any.
        write(d / "pkg" / "quorvala-99.0.0-linux-x86_64" / "bin" / "quorvala", new_exe());
        write(d / "pkg" / "quorvala-99.0.0-linux-x86_64" / "share" / "applications" / "q.desktop", "[Desktop Entry]\n");
        // This package has the right top folder and a bin folder, but no bin/quorvala in it.
        write(d / "empty" / "quorvala-99.0.0-linux-x86_64" / "bin" / "other", "x");
        // A release whose executable is no program: "this is not a program".
        write(d / "text" / "quorvala-99.0.0-linux-x86_64" / "bin" / "quorvala", "this is not a program\n");
        // An older release, made and signed as such (0.14.0).
        write(d / "old" / "quorvala-0.14.0-linux-x86_64" / "bin" / "quorvala", old_exe());
        // tar does not create the folder of its output file, so www must exist before the loop.
        stdfs::create_directories(d / "www");
        // Each archive is packed from inside its source folder, so its entries begin with the
        // release name: good.tar.gz holds quorvala-99.0.0-linux-x86_64/bin/quorvala.
        for (const auto& [pkg, from, top] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"good.tar.gz", "pkg", "quorvala-99.0.0-linux-x86_64"},
                 {"empty.tar.gz", "empty", "quorvala-99.0.0-linux-x86_64"},
                 {"text.tar.gz", "text", "quorvala-99.0.0-linux-x86_64"},
                 {"quorvala-0.14.0-linux-x86_64.tar.gz", "old", "quorvala-0.14.0-linux-x86_64"}})
            run_ok({"tar", "-czf", (d / "www" / pkg).string(), "-C", (d / from).string(), top}, d);
        // One bit changes a third of the way in. The length stays the same, so a size comparison
        // would not notice it, but the signature made for good.tar.gz no longer fits.
        std::string flipped = read(d / "www" / "good.tar.gz");
        flipped[flipped.size() / 3] ^= 0x01;
        write(d / "www" / "flipped.tar.gz", flipped);
        // Both hosts serve the same www folder and differ only in their certificate, so any file
        // can be requested from either.
        host = new Host;
        host->start(d / "good.pem", d / "good.key", d / "www");
        misnamed = new Host;
        misnamed->start(d / "misnamed.pem", d / "misnamed.key", d / "www");
    }
    static void TearDownTestSuite() {
        // The hosts are stopped before the temporary folder goes, because the files they serve lie
        // in it.
        delete misnamed;
        delete host;
        delete other_key;
        delete key;
        delete dir;
    }
    // The first line tells the two releases apart, and the filler makes the program about 100 kB.
    // Tests call this again to compare the installed file, so it has to give the same bytes each
    // time.
    static std::string new_exe() { return test::elf_file("quorvala 99.0.0\n" + std::string(100000, '#') + "\n"); }
    static std::string old_exe() { return test::elf_file("quorvala 0.14.0\n" + std::string(100000, '#') + "\n"); }

    void SetUp() override { fresh_install(); }
    // A new installed copy for the next attempt.
    void fresh_install() {
        // The counter is static and rises on each call, so every attempt gets a folder of its own
        // and nothing left by an earlier one can be mistaken for its result.
        exe = dir->path() / ("installed-" + std::to_string(++n_)) / "bin" / "quorvala";
        write(exe, "the installed executable");
        ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    }

    // A configuration under which the good release installs; failing cases start from it and spoil
    // one thing. The running version 0.15.2 lies between the two packaged releases, 0.14.0 and
    // 99.0.0. The executable is copied from exe at the moment of the call.
    UpdaterConfig config(const std::string& endpoint) const {
        UpdaterConfig c;
        c.endpoints = {endpoint};
        c.pubkey = key->manifest_key();
        c.current_version = "0.15.2";
        c.executable = exe;
        c.ca_file = (dir->path() / "both.pem").string();
        c.description_timeout = std::chrono::seconds(20);
        c.package_timeout = std::chrono::seconds(20);
        return c;
    }

    // Serves a description at /<name>/latest.json; its endpoint.
    static std::string serve(const std::string& name, const std::string& text) {
        // A second description under the same name would overwrite the first, so each use needs
        // its own name.
        write(dir->path() / "www" / name / "latest.json", text);
        return host->url("/" + name + "/latest.json");
    }
    // The signature of the served file `file`, whose trusted comment names
    // the package `signed_as` (by default that of release 99.0.0).
    static std::string signed_by(const test::MinisignKey& k, const std::string& file,
                                 const std::string& signed_as = "quorvala-99.0.0-linux-x86_64.tar.gz") {
        // The file's bytes and the name in the trusted comment are chosen separately, so a test
        // can sign the right bytes under a wrong name.
        return k.release_signature(read(dir->path() / "www" / file), true, signed_as);
    }

    // Check, download, install; which step ended it and why.
    struct Outcome {
        std::string stage;  // "no update", "check", "download", "install", "installed"
        std::string error;
    };
    // Stops at the first step that fails and names it, which lets a case require that a bad
    // release is refused by the check and not only later. A check that succeeds without a value
    // means there is no newer release, which is not an error.
    static Outcome attempt(const Updater& u) {
        auto found = u.check();
        if (!found) return {"check", found.error()};
        if (!found.value()) return {"no update", ""};
        auto package = u.download(*found.value());
        if (!package) return {"download", package.error()};
        if (auto ok = u.install(package.value()); !ok) return {"install", ok.error()};
        return {"installed", ""};
    }

    // gtest makes a new fixture object for each test, so what the suite shares has to be static;
    // exe is an ordinary member because it belongs to one test.
    static test::TempDir* dir;
    static test::MinisignKey* key;
    static test::MinisignKey* other_key;
    static Host* host;
    static Host* misnamed;
    stdfs::path exe;
    static inline int n_ = 0;
};
test::TempDir* UpdateFlow::dir = nullptr;
test::MinisignKey* UpdateFlow::key = nullptr;
test::MinisignKey* UpdateFlow::other_key = nullptr;
Host* UpdateFlow::host = nullptr;
Host* UpdateFlow::misnamed = nullptr;

TEST_F(UpdateFlow, ANewerSignedReleaseReplacesTheExecutable) {
    const auto endpoint = serve("good", description("99.0.0", host->url("/good.tar.gz"), signed_by(*key, "good.tar.gz")));
    // The three steps are called one by one here, not through attempt(), so the installed file can
    // be looked at between them.
    const Updater u(config(endpoint));
    auto found = u.check();
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(found.value()->version, "99.0.0");
    EXPECT_EQ(read(exe), "the installed executable");  // a check writes nothing
    auto package = u.download(*found.value());
    ASSERT_TRUE(package.ok()) << package.error();
    EXPECT_EQ(read(exe), "the installed executable");  // nor does a download
    auto installed = u.install(package.value());
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(read(exe), new_exe());
    // Starting from zero makes a failed stat() show up as mode 0 in the comparison below.
    struct stat st {};
    ::stat(exe.c_str(), &st);
    // The mask keeps the permission, set-id and sticky bits and drops the file type. The new file
    // must be as executable as the old one, 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(UpdateFlow, EveryBadAnswerLeavesTheInstalledFileUnchanged) {
    const std::string good_sig = signed_by(*key, "good.tar.gz");
    const std::string good_url = host->url("/good.tar.gz");
    struct Case {
        const char* name;
        // A function rather than a finished configuration: it runs inside the loop after
        // fresh_install(), so it picks up the exe of that attempt.
        std::function<UpdaterConfig()> make;
        const char* stage;
        // A part of the expected error. An empty text is found in any string, so the "no update"
        // cases check only their stage.
        const char* error_has;
    };
    // The endpoint is captured by value because the returned function runs long after this call
    // has ended.
    auto at = [&](const std::string& endpoint) { return [this, endpoint] { return config(endpoint); }; };
    auto described = [&](const char* name, const std::string& version, const std::string& url, const std::string& sig) {
        return at(serve(name, description(version, url, sig)));
    };
    // Well-formed JSON with a newer version, so only its size, over 300,000 bytes, can be the
    // reason for refusing it.
    const std::string huge = R"({"version":"99.0.0","notes":")" + std::string(300000, 'x') + R"("})";
    // Building the table already writes the descriptions of the entries made with at(serve()) and
    // described(); the entries with their own lambda write theirs when the loop reaches them. All
    // names differ, so no entry overwrites another's description.
    const Case cases[] = {
        {"same version", described("same", "0.15.2", good_url, good_sig), "no update", ""},
        {"older version", described("older", "0.9.0", good_url, good_sig), "no update", ""},
        {"unreachable host", at("https://127.0.0.1:1/latest.json"), "check", "failed"},
        {"placeholder host", at("https://releases.quorvala.invalid/latest.json"), "check", "no update host"},
        {"untrusted certificate", [&] {
             // The address matches the host's certificate here, but the CA file holds only the
             // other one, so trust is what fails.
             auto c = config(serve("tls", description("99.0.0", good_url, good_sig)));
             c.ca_file = (dir->path() / "misnamed.pem").string();
             return c;
         }, "check", "SSL"},
        {"certificate for another name", [&] {
             // The reverse of the case above: the certificate is trusted through both.pem, but it
             // names updates.example while the request goes to 127.0.0.1.
             serve("name", description("99.0.0", good_url, good_sig));
             return config(misnamed->url("/name/latest.json"));
         }, "check", "SSL"},
        {"plain http endpoint", at("http://127.0.0.1:" + std::to_string(host->port) + "/good/latest.json"), "check", "failed"},
        {"HTTP 404", at(host->url("/nothing/latest.json")), "check", "404"},
        {"HTTP 500", at(host->url("/status/500/latest.json")), "check", "500"},
        {"malformed description", at(serve("malformed", "{\"version\": \"99.0.0\", \"platforms\": {")), "check", "not a JSON object"},
        {"huge description", at(serve("huge", huge)), "check", "larger than"},
        {"version not semantic", described("semver", "99.0", good_url, good_sig), "check", "not a semantic version"},
        {"no entry for this platform", at(serve("platform", R"({"version":"99.0.0","platforms":{"windows-x86_64":{"url":"https://h/p","signature":"s"}}})")),
         "check", "no package for linux-x86_64"},
        {"missing signature", described("nosig", "99.0.0", good_url, ""), "check", "no signature"},
        {"http package", described("httppkg", "99.0.0", "http://127.0.0.1:" + std::to_string(host->port) + "/good.tar.gz", good_sig),
         "check", "not https"},
        {"install folder not replaceable", [&] {
             // The executable's path is replaced by its folder. The check must already refuse
             // this, before anything is downloaded.
             auto c = config(serve("folder", description("99.0.0", good_url, good_sig)));
             c.executable = exe.parent_path();
             return c;
         }, "check", "not a regular file"},
        {"unusable configured key", [&] {
             // Description, package and signature are all good, so the configured key is the only
             // thing wrong.
             auto c = config(serve("key", description("99.0.0", good_url, good_sig)));
             c.pubkey = "dW50cnVzdGVk";
             return c;
         }, "check", "unusable update key"},
        {"package over the size limit", [&] {
             // The limit concerns the package, not the description, so the check passes and the
             // download is the step that fails.
             auto c = config(serve("big", description("99.0.0", good_url, good_sig)));
             c.max_package_bytes = 100;
             return c;
         }, "download", "larger than 100 bytes"},
        {"package cut short", described("cutshort", "99.0.0", host->url("/cut/good.tar.gz"), good_sig), "download", "failed"},
        {"package missing", described("gone", "99.0.0", host->url("/gone.tar.gz"), good_sig), "download", "404"},
        {"malformed signature", described("badsig", "99.0.0", good_url, "bm90IGEgc2lnbmF0dXJl"), "check", "signature"},
        {"signature by another key", described("otherkey", "99.0.0", good_url, signed_by(*other_key, "good.tar.gz")),
         "check", "signed with key"},
        {"a flipped byte in the package", described("flipped", "99.0.0", host->url("/flipped.tar.gz"), good_sig),
         "download", "verification failed"},
        {"signed package without the executable", described("empty", "99.0.0", host->url("/empty.tar.gz"), signed_by(*key, "empty.tar.gz")),
         "install", "holds no bin/quorvala"},
        {"signed package whose executable is no program", described("text", "99.0.0", host->url("/text.tar.gz"), signed_by(*key, "text.tar.gz")),
         "install", "not an ELF program"},
        // The release host offers an older release, signed as what it is,
        // as if it were a newer one.
        {"older signed release offered as newer",
         described("downgrade", "99.0.0", host->url("/quorvala-0.14.0-linux-x86_64.tar.gz"),
                   signed_by(*key, "quorvala-0.14.0-linux-x86_64.tar.gz", "quorvala-0.14.0-linux-x86_64.tar.gz")),
         "check", "signed for the package \"quorvala-0.14.0-linux-x86_64.tar.gz\", not quorvala-99.0.0-linux-x86_64.tar.gz"},
        {"signed for another newer version", described("otherversion", "99.0.0", good_url, signed_by(*key, "good.tar.gz", "quorvala-99.0.1-linux-x86_64.tar.gz")),
         "check", "not quorvala-99.0.0-linux-x86_64.tar.gz"},
        {"signed for the right name in another folder", described("subdir", "99.0.0", good_url, signed_by(*key, "good.tar.gz", "x/quorvala-99.0.0-linux-x86_64.tar.gz")),
         "check", "signed for the package"},
        {"signed without naming a file", described("nofile", "99.0.0", good_url, base64::encode(key->signature_file(read(dir->path() / "www" / "good.tar.gz"), true, "timestamp:1700000000"))),
         "check", "signed for no package file"},
        {"trusted comment changed after signing", described("forged", "99.0.0", good_url, [&] {
             // The comment is signed while it names 0.14.0 and edited afterwards to name 99.0.0.
             // The edited name is the expected one, so comparing names would not catch it; only
             // the signature over the comment does.
             std::string f = key->signature_file(read(dir->path() / "www" / "good.tar.gz"), true,
                                                 "timestamp:1700000000\tfile:quorvala-0.14.0-linux-x86_64.tar.gz");
             // Both version texts are six characters long, so the replacement keeps the rest of
             // the file in place. If the text were not found, replace() would throw and not
             // silently leave a valid signature.
             const size_t at = f.find("0.14.0");
             return base64::encode(f.replace(at, 6, "99.0.0"));
         }()), "check", "trusted comment signature verification failed"},
        {"control characters of the package address stay out of the error",
         described("crlf", "99.0.0", good_url + "\r\nX-Injected: 1", good_sig), "download", "not an address"},
        {"control characters of the signed name stay out of the error", described("ctl", "99.0.0", good_url, signed_by(*key, "good.tar.gz", "\x1b[2Kevil\x07.tar.gz")),
         "check", "\"\\u001b[2Kevil\\u0007.tar.gz\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This has to come before c.make(), which copies the current exe into the configuration.
        fresh_install();
        const Updater u(c.make());
        const Outcome o = attempt(u);
        // The error is printed along with the stage, as a case that fails at the wrong step is
        // explained by its reason.
        EXPECT_EQ(o.stage, c.stage) << o.error;
        EXPECT_NE(o.error.find(c.error_has), std::string::npos) << o.error;
        // The error goes to the log as it stands: no control character in it.
        EXPECT_TRUE(std::none_of(o.error.begin(), o.error.end(), [](char ch) { return ch >= 0 && ch < 0x20; })) << o.error;
        // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print the contents,
        // which may be a whole 100 kB program.
        EXPECT_TRUE(read(exe) == "the installed executable") << "the installed file changed";
        // The folder must hold the executable and nothing else, so a partial download or a
        // temporary file left beside it fails the case too.
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(exe.parent_path())) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"quorvala"});
    }
}

// What the install checks again itself: a package downloaded for a newer
// release is refused once that release is no longer newer than the running
// copy (another copy of the app updated it meanwhile).
TEST_F(UpdateFlow, TheInstallRefusesAReleaseNoLongerNewer) {
    const auto endpoint = serve("recheck", description("99.0.0", host->url("/good.tar.gz"), signed_by(*key, "good.tar.gz")));
    const Updater u(config(endpoint));
    auto found = u.check();
    ASSERT_TRUE(found.ok() && found.value()) << (found.ok() ? "no update" : found.error());
    auto package = u.download(*found.value());
    ASSERT_TRUE(package.ok()) << package.error();
    // A second updater for the same installed file that differs only in its running version, as if
    // the app had been updated in between.
    auto now = config(endpoint);
    now.current_version = "99.0.0";
    const auto r = Updater(now).install(package.value());
    ASSERT_FALSE(r.ok());
    // An equal version is refused as well as an older one: 99.0.0 is not newer than 99.0.0.
    EXPECT_EQ(r.error(), "release 99.0.0 is not newer than the running 99.0.0");
    EXPECT_EQ(read(exe), "the installed executable");
    // The same package still installs through the first updater. So the version alone caused the
    // refusal, and the refused attempt left the package usable.
    ASSERT_TRUE(u.install(package.value()).ok());
    EXPECT_EQ(read(exe), new_exe());
}

TEST(UpdaterConfig, TestAddressesAreHonouredOnlyUnderAutomation) {
    const Json settings = {{"endpoints", {"https://releases.example/latest.json"}}, {"pubkey", "KEY"}};
    // Makes a lookup function over a fixed map, so the test neither reads nor changes the real
    // environment. The map is captured by value because the function outlives the argument, and a
    // missing name gives nullopt, as for an unset variable.
    auto env_of = [](std::map<std::string, std::string> vars) {
        return [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    };
    const std::map<std::string, std::string> seams = {{"QUORVALA_UPDATER_ENDPOINT", "https://127.0.0.1:9/latest.json"},
                                                      {"QUORVALA_UPDATER_PUBKEY", "TESTKEY"},
                                                      {"QUORVALA_UPDATER_CA_FILE", "/tmp/test-ca.pem"}};
    // None of these values may switch the test addresses on, not even "true" or "yes"; only "1",
    // tried after the loop, does.
    for (const char* automation : {"", "0", "true", "yes"}) {
        SCOPED_TRACE(automation);
        auto vars = seams;
        // The empty string stands for a variable that is not set at all, so it is left out of the
        // map.
        if (*automation) vars["QUORVALA_AUTOMATION"] = automation;
        const auto c = config_from_settings(settings, "0.15.2", "/opt/q/bin/quorvala", env_of(vars));
        // The three test variables are set in every round, yet the addresses and key come from the
        // settings and the CA file stays empty.
        EXPECT_EQ(c.endpoints, std::vector<std::string>{"https://releases.example/latest.json"});
        EXPECT_EQ(c.pubkey, "KEY");
        EXPECT_EQ(c.ca_file, "");
    }
    auto vars = seams;
    // The same variables now replace the endpoint, the key and the CA file together, while the
    // version and the executable still come from the arguments.
    vars["QUORVALA_AUTOMATION"] = "1";
    const auto c = config_from_settings(settings, "0.15.2", "/opt/q/bin/quorvala", env_of(vars));
    EXPECT_EQ(c.endpoints, std::vector<std::string>{"https://127.0.0.1:9/latest.json"});
    EXPECT_EQ(c.pubkey, "TESTKEY");
    EXPECT_EQ(c.ca_file, "/tmp/test-ca.pem");
    EXPECT_EQ(c.current_version, "0.15.2");
    EXPECT_EQ(c.executable, "/opt/q/bin/quorvala");
}

}  // namespace
}  // namespace quorvala::updater
