// Peak memory of the update's download and install: the package goes to a
// file beside the executable and is read from there as a stream, so neither
// a package that never ends nor one that inflates without end costs memory.
// Each case runs in a process of its own against a local HTTPS release host
// (tests/support/update-server.mjs) and reports that process's peak RSS, as a
// ratio to the peak of a check alone (which downloads no package) measured
// in the same run.
//
//   bench_updater_package [executable MiB]   (default 64: the good release's size)
#include "shell/elf_fixture.hpp"
#include "shell/minisign_signer.hpp"
#include "shell/updater/updater.hpp"
#include "support/self_memory.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace quorvala;
namespace stdfs = std::filesystem;

namespace {

void must(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench_updater_package: %s\n", what.c_str());
        std::exit(1);
    }
}

void sh(const std::string& script, const stdfs::path& cwd) {
    process::SpawnOptions o;
    o.argv = {"sh", "-c", script};
    o.cwd = cwd.string();
    auto r = process::run(o, std::chrono::seconds(600));
    must(r.ok() && r.value().exited_ok(), script + ": " + (r.ok() ? r.value().err : std::string("cannot run")));
}

// Runs `job` in a child process; its outcome and peak RSS.
std::pair<std::string, long> in_child(const std::function<std::string()>& job) {
    const auto out = test::child_answer([&] {
        const std::string outcome = job();
        return std::to_string(test::peak_rss_kib()) + " " + outcome;
    }, false);
    must(out.has_value(), "a case's child failed");
    const size_t sp = out->find(' ');
    must(sp != std::string::npos, "a case ended without an answer");
    return {out->substr(sp + 1), std::stol(out->substr(0, sp))};
}

}  // namespace

int main(int argc, char** argv) {
    const size_t exe_mib = argc > 1 ? std::stoul(argv[1]) : 64;
    test::TempDir dir;
    const stdfs::path d = dir.path();
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout host.key -out host.pem "
       "-days 2 -subj '/CN=quorvala bench' -addext subjectAltName=IP:127.0.0.1 2>/dev/null",
       d);
    const test::MinisignKey key;

    // A good release with a large executable, and a 1 GiB bomb: a gigabyte
    // of zeros (a megabyte or so once compressed) before a small executable.
    const std::string top = "quorvala-99.0.0-linux-x86_64";
    stdfs::create_directories(d / "good" / top / "bin");
    stdfs::create_directories(d / "bomb" / top / "bin");
    stdfs::create_directories(d / "www");
    {
        std::ofstream f(d / "good" / top / "bin" / "quorvala", std::ios::binary);
        f << test::elf_file(std::string(exe_mib << 20, 'x'));
    }
    must(fs::atomic_write(d / "bomb" / top / "bin" / "quorvala", test::elf_file("small")).ok(), "bomb executable");
    sh("truncate -s 1G bomb/" + top + "/a-zeros", d);
    sh("tar --sort=name -C good -cf - " + top + " | gzip -1 > www/good.tar.gz", d);
    sh("tar --sort=name -C bomb -cf - " + top + " | gzip -1 > www/bomb.tar.gz", d);
    stdfs::remove_all(d / "bomb");

    process::SpawnOptions o;
    o.argv = {"node", QUORVALA_SOURCE_DIR "/tests/support/update-server.mjs", "--cert", (d / "host.pem").string(),
              "--key", (d / "host.key").string(), "--root", (d / "www").string()};
    o.stdin_mode = process::Stdio::Pipe;
    o.stdout_mode = process::Stdio::Pipe;
    auto server = process::spawn(o);
    must(server.ok(), "cannot start node");
    std::string line;
    for (char c; ::read(server.value().stdout_fd, &c, 1) == 1 && c != '\n';) line += c;
    must(line.rfind("port ", 0) == 0, "the release host did not start: " + line);
    const std::string base = "https://127.0.0.1:" + line.substr(5);
    // The host's request log is not read: drain it so it never blocks.
    std::thread([fd = server.value().stdout_fd] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    }).detach();

    auto endpoint_for = [&](const std::string& name, const std::string& url, const std::string& package) {
        const std::string sig = key.release_signature(package.empty() ? std::string("none") : fs::read_file(d / "www" / package).value());
        const Json entry = {{"url", url}, {"signature", sig}};
        must(fs::atomic_write(d / "www" / (name + ".json"),
                              json::dump(Json{{"version", "99.0.0"}, {"platforms", {{"linux-x86_64", entry}}}}))
                 .ok(),
             "description");
        return base + "/" + name + ".json";
    };
    auto updater_for = [&](const std::string& endpoint) {
        updater::UpdaterConfig c;
        c.endpoints = {endpoint};
        c.pubkey = key.manifest_key();
        c.current_version = "0.15.2";
        c.ca_file = (d / "host.pem").string();
        const stdfs::path exe = d / ("installed-" + std::to_string(::getpid())) / "bin" / "quorvala";
        stdfs::create_directories(exe.parent_path());
        must(fs::atomic_write(exe, "installed").ok(), "installed copy");
        c.executable = exe;
        return updater::Updater(c);
    };
    auto attempt = [&](const std::string& endpoint, bool install) {
        return [&, endpoint, install]() -> std::string {
            const auto u = updater_for(endpoint);
            auto found = u.check();
            if (!found) return "check failed: " + found.error();
            if (!found.value()) return "no update";
            if (!install) return "update found";
            auto package = u.download(*found.value());
            if (!package) return "download failed: " + package.error();
            auto installed = u.install(package.value());
            return installed ? std::string("installed") : "install failed: " + installed.error();
        };
    };

    struct Case {
        std::string name;
        std::string endpoint;
        bool install;
    };
    const Case cases[] = {
        {"check only (the limit's base)", endpoint_for("check", base + "/good.tar.gz", "good.tar.gz"), false},
        {"good release, " + std::to_string(exe_mib) + " MiB executable", endpoint_for("good", base + "/good.tar.gz", "good.tar.gz"), true},
        {"endless package (256 MiB limit)", endpoint_for("endless", base + "/endless/p.tar.gz", ""), true},
        {"1 GiB tar bomb (512 MiB limit)", endpoint_for("bomb", base + "/bomb.tar.gz", "bomb.tar.gz"), true},
    };
    long base_kib = 0;
    std::printf("%-36s %10s %8s  %s\n", "case", "peak RSS", "ratio", "outcome");
    for (const auto& c : cases) {
        const auto [outcome, kib] = in_child(attempt(c.endpoint, c.install));
        if (base_kib == 0) base_kib = kib;
        std::printf("%-36s %7.1f MiB %8.2f  %s\n", c.name.c_str(), kib / 1024.0, static_cast<double>(kib) / base_kib,
                    outcome.c_str());
        std::fflush(stdout);
    }
    std::printf("ratio: the case's peak RSS over the check's; streaming keeps every case near 1\n");
    ::kill(server.value().pid, SIGTERM);
    ::waitpid(server.value().pid, nullptr, 0);
    return 0;
}
