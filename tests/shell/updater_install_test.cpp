// The install step: the package's executable taken out of the archive and
// put in place of the installed one, or nothing changed at all.
#include "elf_fixture.hpp"
#include "shell/updater/archive.hpp"
#include "shell/updater/bytes.hpp"
#include "shell/updater/install.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged.hpp"

#include "core/fs.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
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

// The seed is fixed, so every call yields the same stream: a shorter result is a prefix of a
// longer one, and a failing run can be repeated exactly. The bytes hardly compress, so a gzip
// package built from them stays about as large as its content.
std::string random_bytes(size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// An executable of this machine's kind, `n` bytes long in all.
std::string program(size_t n) { return test::elf_file(random_bytes(n - sizeof(Elf64_Ehdr))); }

// A failed read turns into a marker text that matches none of the expected contents, so a file
// that has vanished shows up as a failed comparison and the test goes on.
std::string read(const stdfs::path& p) {
    auto r = fs::read_file(p);
    return r.ok() ? r.value() : std::string("<unreadable>");
}

// `st` starts zeroed, so a failed stat gives mode 0, which no test expects. The mask drops the
// file type but keeps the setuid, setgid and sticky bits along with the permissions.
unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Sorted because directory_iterator promises no order. Hidden files, folders and links are listed
// too, so any stray temporary file an install leaves makes the comparison fail.
std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class InstallStep : public ::testing::Test {
protected:
    // The executable gets a folder of its own, so that names_in(bin) shows exactly what an install
    // left there. Mode 0750 is an unusual one for a new file, which makes a mode that was not
    // carried over easy to notice.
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
    // 3 << 20 is 3145728 bytes, the ELF header included.
    const std::string fresh = program(3 << 20);
    const auto r = replace_executable(exe, fresh);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read(exe), fresh);
    EXPECT_EQ(mode_of(exe), 0750u);
    // The whole listing is compared, so a temporary file still lying beside the executable fails
    // here even though the replacement itself worked.
    EXPECT_EQ(names_in(bin), std::vector<std::string>{"quorvala"});
}

TEST_F(InstallStep, ReplacesARunningExecutable) {
    // A copy of a real program, running while it is replaced (as the app is).
    ASSERT_TRUE(fs::atomic_write(exe, read("/bin/sleep")).ok());
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    process::SpawnOptions o;
    // Thirty seconds is far longer than the replacement takes, so the program is still running
    // when its file is exchanged.
    o.argv = {exe.string(), "30"};
    auto child = process::spawn(o);
    ASSERT_TRUE(child.ok());
    const std::string fresh = read("/bin/true");
    // Linux refuses to open a file for writing while it is being executed (ETXTBSY). Success
    // therefore means a new file took over the name; writing into the old one could not work.
    const auto r = replace_executable(exe, fresh);
    ::kill(child.value().pid, SIGKILL);
    ::waitpid(child.value().pid, nullptr, 0);
    // Checked only after the child was killed and reaped, because a failing ASSERT leaves the test
    // at once and would leave the process running.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read(exe), fresh);
    EXPECT_EQ(mode_of(exe), 0755u);
}

TEST_F(InstallStep, AFolderTheUserCannotWriteIsRefusedUntouched) {
    // As root the folder stays root's and the child runs as nobody; otherwise
    // the folder loses its write permission.
    if (::geteuid() == 0) {
        // The temporary folder above `bin` must be open to others as well, or the unprivileged
        // child could not even reach `bin` and would be refused for the wrong reason.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
    }
    // The checks come back from the child as a single bool, so a failure here does not tell which
    // of them was wrong. The file itself is examined by the parent afterwards.
    EXPECT_TRUE(in_child([&] {
        const auto check = can_replace(exe);
        const auto r = replace_executable(exe, program(1000));
        // Both calls must refuse: the check made beforehand, with a message naming the folder, and
        // the install itself, which may be called without that check.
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
    // All cases run against the one file made by SetUp and nothing restores it in between, so a
    // case that changes it also fails the cases after it.
    const Case cases[] = {
        {"empty new executable", [&] { return !replace_executable(exe, "").ok(); }},
        {"target is a folder", [&] { return !replace_executable(bin, program(1000)).ok(); }},
        {"target is missing", [&] { return !replace_executable(bin / "gone", program(1000)).ok(); }},
        {"target is relative", [&] { return !replace_executable("bin/quorvala", program(1000)).ok(); }},
        {"larger than the limit", [&] {
             // One byte more than the limit of 100000 passed below, the smallest size that has to
             // be refused.
             const std::string big = program(100001);
             std::string_view rest = big;
             // A source fills at most `cap` bytes and returns how many it wrote. Once `rest` is
             // empty it returns 0, which marks the end of the data.
             const auto r = replace_executable(exe, [&](char* buf, size_t cap) -> Result<size_t, std::string> {
                 const size_t n = std::min(cap, rest.size());
                 std::memcpy(buf, rest.data(), n);
                 rest.remove_prefix(n);
                 return n;
             }, 100000);
             return !r.ok() && r.error() == "the new executable is larger than 100000 bytes";
         }},
        {"the source fails half way", [&] {
             int calls = 0;
             const auto r = replace_executable(exe, [&](char* buf, size_t cap) -> Result<size_t, std::string> {
                 // The first two calls deliver full buffers and the third fails, so the error
                 // arrives when part of the new file has already been handed over. It must reach
                 // the caller unchanged.
                 if (++calls == 3) return std::string("package archive is malformed");
                 // Every piece starts with a valid ELF header, so the first one passes as a
                 // program and the refusal can only come from the source. SIZE_MAX likewise rules
                 // out the size limit.
                 const std::string p = program(cap);
                 std::memcpy(buf, p.data(), cap);
                 return cap;
             }, SIZE_MAX);
             return !r.ok() && r.error() == "package archive is malformed";
         }},
        {"the write fails half way (file size limit)", [&] {
             return in_child([&] {
                 // By default SIGXFSZ would kill the child at the limit. Ignored, it lets the
                 // write fail with EFBIG, and that is the error path wanted here.
                 std::signal(SIGXFSZ, SIG_IGN);
                 // The limit is 4096 bytes and the new program 1 MiB, so the writing breaks off
                 // early. Both the limit and the ignored signal belong to the process, hence the
                 // child: in the test process they would affect later tests.
                 rlimit lim{4096, 4096};
                 ::setrlimit(RLIMIT_FSIZE, &lim);
                 const auto r = replace_executable(exe, program(1 << 20));
                 return !r.ok() && r.error().find("cannot replace") != std::string::npos;
             }, false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.attempt());
        // Content, mode and folder listing are checked after each case, since a refusal alone does
        // not show that the old file was left as it was.
        EXPECT_EQ(read(exe), "old executable");
        EXPECT_EQ(mode_of(exe), 0750u);
        EXPECT_EQ(names_in(bin), std::vector<std::string>{"quorvala"});
    }
}

TEST_F(InstallStep, OnlyAnExecutableOfThisMachineReplacesTheFile) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // empty: taken
    };
    const std::string body = random_bytes(5000);
    // Each refused header differs from an accepted one in one respect, so the message shows which
    // check caught it. The header cut to 63 bytes is one short of the 64 of Elf64_Ehdr. The magic
    // is written as two literals because E is a hex digit and would otherwise be read as part of
    // the \x7f escape.
    const Case cases[] = {
        {"this machine's program (PIE)", test::elf_file(body), ""},
        {"this machine's program (fixed address)", test::elf_file(body, ELFCLASS64, ELFDATA2LSB, EM_X86_64, ET_EXEC), ""},
        {"a real program", read("/bin/true"), ""},
        {"text", "this is not a program\n" + body, "the new executable is not an ELF program"},
        {"a script", "#!/bin/sh\necho new\n", "the new executable is not an ELF program"},
        {"only the magic", "\x7f" "ELF", "the new executable is not an ELF program"},
        {"a header cut short", test::elf_file("").substr(0, 63), "the new executable is not an ELF program"},
        {"32-bit", test::elf_file(body, ELFCLASS32), "not a 64-bit little-endian program"},
        {"big-endian", test::elf_file(body, ELFCLASS64, ELFDATA2MSB), "not a 64-bit little-endian program"},
        {"another machine", test::elf_file(body, ELFCLASS64, ELFDATA2LSB, EM_AARCH64), "built for another machine (ELF machine 183)"},
        {"an object file", test::elf_file(body, ELFCLASS64, ELFDATA2LSB, EM_X86_64, ET_REL), "not an executable (ELF type 1)"},
        {"a core dump", test::elf_file(body, ELFCLASS64, ELFDATA2LSB, EM_X86_64, ET_CORE), "not an executable (ELF type 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Accepted cases replace the file, so the old content is put back before each one. The
        // mode check at the end of the loop relies on this rewrite keeping the 0750 from SetUp.
        ASSERT_TRUE(fs::atomic_write(exe, "old executable").ok());
        const auto r = replace_executable(exe, c.bytes);
        // An empty string starts with its terminator, so this is false for the cases that must be
        // taken.
        if (*c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
            EXPECT_EQ(read(exe), "old executable");
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(read(exe), c.bytes);
        }
        EXPECT_EQ(mode_of(exe), 0750u);
        EXPECT_EQ(names_in(bin), std::vector<std::string>{"quorvala"});
    }
}

// What an install cut off left beside the executable goes at the next start;
// nothing else there does.
TEST_F(InstallStep, LeftoversOfACutOffUpdateAreRemoved) {
    // An install killed while writing: its temporary file stays.
    const pid_t pid = ::fork();
    // The child dies inside the source's first call. SIGKILL cannot be caught, so no destructor or
    // cleanup runs and the temporary file stays as a power cut or crash would leave it.
    if (pid == 0) {
        (void)replace_executable(exe, [](char* buf, size_t cap) -> Result<size_t, std::string> {
            const std::string p = program(cap);
            std::memcpy(buf, p.data(), cap);
            ::kill(::getpid(), SIGKILL);
            return cap;
        }, SIZE_MAX);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // If the install returned without asking the source for data, the child would exit normally
    // with 0 and this would stop the test.
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto after_kill = names_in(bin);
    ASSERT_EQ(after_kill.size(), 2u);
    const std::string leftover = after_kill[0] == "quorvala" ? after_kill[1] : after_kill[0];
    // Ties the name pattern the cleanup looks for to the name the install really uses; if one
    // changes without the other, the test fails here or at the comparison below.
    ASSERT_TRUE(leftover.starts_with("quorvala.") && leftover.ends_with(".update")) << leftover;

    // Look-alikes that are not an install's.
    for (const char* keep : {"quorvala.update", "quorvala.abc.update", "quorvala.abcdefghi.update", "quorvala.abcd-fgh.update",
                             "other.abcdefgh.update", "quorvala.abcdefgh.tmp", "quorvala.abcdefgh.update.txt"})
        ASSERT_TRUE(fs::atomic_write(bin / keep, "keep").ok());
    // The folder and the link carry names that do fit the pattern, with eight letters or digits in
    // the middle, so only their file type can save them from removal.
    stdfs::create_directory(bin / "quorvala.dirDIR12.update");
    stdfs::create_symlink(dir.path() / "target", bin / "quorvala.link1234.update");
    ASSERT_TRUE(fs::atomic_write(dir.path() / "target", "keep").ok());
    if (::geteuid() == 0) {
        // Its name fits too and it is a regular file, so the owner is what must protect it. Only
        // root can give a file away, which is why this case is left out for other users.
        ASSERT_TRUE(fs::atomic_write(bin / "quorvala.nobody12.update", "another user's").ok());
        ASSERT_EQ(::chown((bin / "quorvala.nobody12.update").c_str(), 65534, 65534), 0);
    }
    // Mixed case and digits, owned by the running user: a second real leftover, showing that the
    // cleanup does not stop after one.
    ASSERT_TRUE(fs::atomic_write(bin / "quorvala.Zz09aB3c.update", "left").ok());

    // The names come back in no promised order, so both lists are sorted before they are compared.
    auto removed = remove_stale_updates(exe);
    std::sort(removed.begin(), removed.end());
    auto expected = std::vector<std::string>{leftover, "quorvala.Zz09aB3c.update"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& name : expected) EXPECT_FALSE(stdfs::exists(bin / name)) << name;
    EXPECT_EQ(read(exe), "old executable");
    // The executable, seven look-alike files, the folder and the link make 10; the other user's
    // file makes 11 under root.
    EXPECT_EQ(names_in(bin).size(), ::geteuid() == 0 ? 11u : 10u);
    // Neither the link nor the file it points to may be touched.
    EXPECT_EQ(read(dir.path() / "target"), "keep");
}

// The executable `name` read out of the package `tar_gz`, from a file as the
// install reads it.
Result<Bytes, std::string> package_executable(const std::string& tar_gz, std::string_view name, size_t limit) {
    // An anonymous file that lives in memory. After the write its offset stands at the end and
    // nothing here rewinds it, so with_package_file has to find the beginning by itself.
    const int fd = ::memfd_create("package", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, tar_gz.data(), tar_gz.size()) != static_cast<ssize_t>(tar_gz.size()))
        return std::string("cannot make the package file");
    std::string out;
    // The source is only used inside this callback. Its errors, a damaged archive for instance,
    // are returned from here and come out again through `r`.
    auto r = with_package_file(fd, name, limit, [&](const ByteSource& source) -> Result<void, std::string> {
        char buf[10000];  // not a divisor of anything the archive uses
        for (;;) {
            auto n = source(buf, sizeof buf);
            if (!n) return n.error();
            if (n.value() == 0) return {};
            out.append(buf, n.value());
        }
    });
    ::close(fd);
    if (!r) return r.error();
    return Bytes{std::move(out)};
}

// Packages made by tar the way the release script makes them.
class PackageArchive : public ::testing::Test {
protected:
    std::string pack(const std::string& top, const std::string& format, const std::function<void(const stdfs::path&)>& fill,
                     const std::string& compress = "--gzip") {
        // Each call gets its own source folder, so files of an earlier package never end up in a
        // later one. The counter moves on here, so src-0 belongs to pkg-1.
        const stdfs::path root = dir.path() / ("src-" + std::to_string(n_++));
        stdfs::create_directories(root / top / "bin");
        fill(root / top);
        const stdfs::path out = dir.path() / ("pkg-" + std::to_string(n_) + ".tar.gz");
        process::SpawnOptions o;
        // Sorting by name fixes the order of entries, which some cases depend on: what is called
        // a-something is stored before bin. With -C the stored names begin at `top` instead of the
        // temporary path.
        o.argv = {"tar", "--sort=name", "--format=" + format, compress, "-cf", out.string(), "-C", root.string(), top};
        auto r = process::run(o, std::chrono::seconds(60));
        EXPECT_TRUE(r.ok() && r.value().exited_ok()) << (r.ok() ? r.value().err : "");
        return read(out);
    }
    test::TempDir dir;
    int n_ = 0;
};

TEST_F(PackageArchive, FindsTheExecutableInEveryTarFormat) {
    // Not a multiple of tar's 512-byte blocks: 1367 blocks hold 699904 bytes and 97 are left for
    // the last one, so padding taken for content would show.
    const std::string exe = random_bytes(700001);
    // Past 100 bytes: gnu and pax write the name in an extra header, ustar
    // splits it into its prefix and name fields.
    const std::string long_top = "quorvala-99.0.0-linux-x86_64-" + std::string(110, 'l');
    // 89 characters here and 13 for "/bin/quorvala" make 102, just past the 100 bytes of the name
    // field, while the folder part fits the prefix field.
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
            // A name that merely begins with the wanted one must not be taken for it.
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
    // The intact package has to be accepted first; otherwise the refusals made from it below would
    // prove nothing.
    ASSERT_TRUE(package_executable(good, "quorvala", 1 << 20).ok());
    ASSERT_EQ(package_executable(good, "quorvala", 1 << 20).value().data, exe);
    struct Case {
        const char* name;
        std::string package;
        size_t limit;
        const char* error_has;
    };
    // The limit counts inflated bytes: 3 MiB of zeros pack into very little, yet exceed 1 MiB,
    // whether they are the executable or stand before it. In the last case the good package's
    // 200000 random bytes exceed 100000. The package cut short has an empty error text, which any
    // message contains, so only the refusal is checked there.
    const Case cases[] = {
        {"no bin/quorvala", pack("q", "gnu", [](const stdfs::path& t) {
             ASSERT_TRUE(fs::atomic_write(t / "bin" / "other", "x").ok());
         }), 1 << 20, "holds no bin/quorvala"},
        {"bin/quorvala is a symbolic link", pack("q", "gnu", [](const stdfs::path& t) {
             stdfs::create_symlink("/bin/sh", t / "bin" / "quorvala");
         }), 1 << 20, "holds no bin/quorvala"},
        {"bin/quorvala is a hard link", pack("q", "gnu", [&](const stdfs::path& t) {
             // a-real is stored first, so tar records bin/quorvala as a link entry without content
             // of its own.
             ASSERT_TRUE(fs::atomic_write(t / "a-real", exe).ok());
             stdfs::create_hard_link(t / "a-real", t / "bin" / "quorvala");
         }), 1 << 20, "holds no bin/quorvala"},
        {"bin/quorvala deeper down", pack("q", "gnu", [&](const stdfs::path& t) {
             stdfs::create_directories(t / "x" / "bin");
             ASSERT_TRUE(fs::atomic_write(t / "x" / "bin" / "quorvala", exe).ok());
         }), 1 << 20, "holds no bin/quorvala"},
        {"not gzip", exe, 1 << 20, "not a gzip-compressed tar archive"},
        {"a tar without compression", pack("q", "gnu", [&](const stdfs::path& t) {
             ASSERT_TRUE(fs::atomic_write(t / "bin" / "quorvala", exe).ok());
         }, "--no-auto-compress"), 1 << 20, "not a gzip-compressed tar archive"},
        {"a tar compressed otherwise", pack("q", "gnu", [&](const stdfs::path& t) {
             ASSERT_TRUE(fs::atomic_write(t / "bin" / "quorvala", exe).ok());
         }, "--bzip2"), 1 << 20, "not a gzip-compressed tar archive"},
        {"a bomb before the executable", pack("q", "gnu", [&](const stdfs::path& t) {
             ASSERT_TRUE(fs::atomic_write(t / "a-zeros", std::string(3 << 20, '\0')).ok());
             ASSERT_TRUE(fs::atomic_write(t / "bin" / "quorvala", "small").ok());
         }), 1 << 20, "beyond the size limit"},
        {"an executable beyond the limit", pack("q", "gnu", [&](const stdfs::path& t) {
             ASSERT_TRUE(fs::atomic_write(t / "bin" / "quorvala", std::string(3 << 20, '\0')).ok());
         }), 1 << 20, "beyond the size limit"},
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
