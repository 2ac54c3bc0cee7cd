// The install step: the package's executable taken out of the archive and
// put in place of the installed one, or nothing changed at all.
#include "shell/updater/archive.hpp"
#include "shell/updater/install.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged.hpp"

#include "core/fs.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <random>

namespace quorvala::updater {
namespace {

namespace stdfs = std::filesystem;
using test::in_child;

std::string random_bytes(size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string read(const stdfs::path& p) {
    auto r = fs::read_file(p);
    return r.ok() ? r.value() : std::string("<unreadable>");
}

unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class InstallStep : public ::testing::Test {
protected:
    void SetUp() override {
        bin = dir.path() / "bin";
        stdfs::create_directories(bin);
        exe = bin / "quorvala";
        ASSERT_TRUE(fs::atomic_write(exe, "old executable").ok());
        ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);
    }
    test::TempDir dir;
    stdfs::path bin, exe;
};

TEST_F(InstallStep, ReplacesTheFileKeepingItsModeAndLeavesNothingBehind) {
    const std::string fresh = random_bytes(3 << 20);
    const auto r = replace_executable(exe, fresh);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read(exe), fresh);
    EXPECT_EQ(mode_of(exe), 0750u);
    EXPECT_EQ(names_in(bin), std::vector<std::string>{"quorvala"});
}

TEST_F(InstallStep, ReplacesARunningExecutable) {
    // A copy of a real program, running while it is replaced (as the app is).
    ASSERT_TRUE(fs::atomic_write(exe, read("/bin/sleep")).ok());
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    process::SpawnOptions o;
    o.argv = {exe.string(), "30"};
    auto child = process::spawn(o);
    ASSERT_TRUE(child.ok());
    const auto r = replace_executable(exe, "#!/bin/sh\necho new\n");
    ::kill(child.value().pid, SIGKILL);
    ::waitpid(child.value().pid, nullptr, 0);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read(exe), "#!/bin/sh\necho new\n");
    EXPECT_EQ(mode_of(exe), 0755u);
}

TEST_F(InstallStep, AFolderTheUserCannotWriteIsRefusedUntouched) {
    // As root the folder stays root's and the child runs as nobody; otherwise
    // the folder loses its write permission.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
    }
    EXPECT_TRUE(in_child([&] {
        const auto check = can_replace(exe);
        const auto r = replace_executable(exe, "new executable");
        return !check.ok() && check.error().find("cannot write the folder") != std::string::npos && !r.ok();
    }, true));
    ::chmod(bin.c_str(), 0755);
    EXPECT_EQ(read(exe), "old executable");
    EXPECT_EQ(names_in(bin), std::vector<std::string>{"quorvala"});
}

TEST_F(InstallStep, NothingIsReplacedWhenAnyStepFails) {
    struct Case {
        const char* name;
        std::function<bool()> attempt;  // true when the install was refused
    };
    const Case cases[] = {
        {"empty new executable", [&] { return !replace_executable(exe, "").ok(); }},
        {"target is a folder", [&] { return !replace_executable(bin, "x").ok(); }},
        {"target is missing", [&] { return !replace_executable(bin / "gone", "x").ok(); }},
        {"target is relative", [&] { return !replace_executable("bin/quorvala", "x").ok(); }},
        {"the write fails half way (file size limit)", [&] {
             return in_child([&] {
                 std::signal(SIGXFSZ, SIG_IGN);
                 rlimit lim{4096, 4096};
                 ::setrlimit(RLIMIT_FSIZE, &lim);
                 const auto r = replace_executable(exe, random_bytes(1 << 20));
                 return !r.ok() && r.error().find("cannot replace") != std::string::npos;
             }, false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.attempt());
        EXPECT_EQ(read(exe), "old executable");
        EXPECT_EQ(mode_of(exe), 0750u);
        EXPECT_EQ(names_in(bin), std::vector<std::string>{"quorvala"});
    }
}

// Packages made by tar the way the release script makes them.
class PackageArchive : public ::testing::Test {
protected:
    std::string pack(const std::string& top, const std::string& format, const std::function<void(const stdfs::path&)>& fill) {
        const stdfs::path root = dir.path() / ("src-" + std::to_string(n_++));
        stdfs::create_directories(root / top / "bin");
        fill(root / top);
        const stdfs::path out = dir.path() / ("pkg-" + std::to_string(n_) + ".tar.gz");
        process::SpawnOptions o;
        o.argv = {"tar", "--format=" + format, "-czf", out.string(), "-C", root.string(), top};
        auto r = process::run(o, std::chrono::seconds(60));
        EXPECT_TRUE(r.ok() && r.value().exited_ok()) << (r.ok() ? r.value().err : "");
        return read(out);
    }
    test::TempDir dir;
    int n_ = 0;
};

TEST_F(PackageArchive, FindsTheExecutableInEveryTarFormat) {
    const std::string exe = random_bytes(700001);
    // Past 100 bytes: gnu and pax write the name in an extra header, ustar
    // splits it into its prefix and name fields.
    const std::string long_top = "quorvala-99.0.0-linux-x86_64-" + std::string(110, 'l');
    const std::string split_top = "quorvala-99.0.0-linux-x86_64-" + std::string(60, 's');
    for (const auto& [top, format] : std::vector<std::pair<std::string, std::string>>{
             {"quorvala-99.0.0-linux-x86_64", "gnu"},
             {"quorvala-99.0.0-linux-x86_64", "ustar"},
             {long_top, "gnu"},
             {long_top, "pax"},
             {split_top, "ustar"}}) {
        SCOPED_TRACE(format + " " + std::to_string(top.size()));
        const std::string pkg = pack(top, format, [&](const stdfs::path& t) {
            stdfs::create_directories(t / "share" / "applications");
            ASSERT_TRUE(fs::atomic_write(t / "share" / "applications" / "quorvala.desktop", "[Desktop Entry]\n").ok());
            ASSERT_TRUE(fs::atomic_write(t / "bin" / "quorvala-helper", "not this").ok());
            ASSERT_TRUE(fs::atomic_write(t / "bin" / "quorvala", exe).ok());
        });
        const auto got = package_executable(pkg, "quorvala", 64 << 20);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_TRUE(got.value().data == exe);
    }
}

TEST_F(PackageArchive, RefusesPackagesWithoutAUsableExecutable) {
    const std::string exe = random_bytes(200000);
    const std::string good = pack("q", "gnu", [&](const stdfs::path& t) {
        ASSERT_TRUE(fs::atomic_write(t / "bin" / "quorvala", exe).ok());
    });
    ASSERT_TRUE(package_executable(good, "quorvala", 1 << 20).ok());
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x10;
    struct Case {
        const char* name;
        std::string package;
        size_t limit;
        const char* error_has;
    };
    const Case cases[] = {
        {"no bin/quorvala", pack("q", "gnu", [](const stdfs::path& t) {
             ASSERT_TRUE(fs::atomic_write(t / "bin" / "other", "x").ok());
         }), 1 << 20, "holds no bin/quorvala"},
        {"bin/quorvala is a symbolic link", pack("q", "gnu", [](const stdfs::path& t) {
             stdfs::create_symlink("/bin/sh", t / "bin" / "quorvala");
         }), 1 << 20, "holds no bin/quorvala"},
        {"bin/quorvala deeper down", pack("q", "gnu", [&](const stdfs::path& t) {
             stdfs::create_directories(t / "x" / "bin");
             ASSERT_TRUE(fs::atomic_write(t / "x" / "bin" / "quorvala", exe).ok());
         }), 1 << 20, "holds no bin/quorvala"},
        {"not gzip", exe, 1 << 20, "not valid gzip"},
        {"a flipped byte", flipped, 1 << 20, ""},
        {"cut short", good.substr(0, good.size() / 2), 1 << 20, ""},
        {"inflates beyond the limit", good, 100000, "beyond the size limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = package_executable(c.package, "quorvala", c.limit);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(c.error_has), std::string::npos) << r.error();
    }
}

}  // namespace
}  // namespace quorvala::updater
