/*
 * Checks file replacement and path locking against real files in temporary folders, and the exact
 * text of errors and process records. The file tests look beyond the content to permissions,
 * neighbouring files and the number of folder entries, since a replacement that goes through a
 * temporary file could disturb any of these.
 */
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/types.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

using namespace quorvala;
namespace stdfs = std::filesystem;

namespace {

// The first write creates the file with mode 0644. After the mode is narrowed to 0600, the second
// write must carry that over instead of returning to the default.
TEST(AtomicWrite, ReplacesWholeAndKeepsMode) {
    test::TempDir dir;
    auto p = dir / "f.json";
    ASSERT_TRUE(fs::atomic_write(p, "one").ok());
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(0));
    ::chmod(p.c_str(), 0600);
    ASSERT_TRUE(fs::atomic_write(p, "two").ok());
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::read_file(p).value(), "two");
    // One entry in the folder means that neither write left a temporary file behind.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 1);
}

// Mode 0500 takes away the right to create entries in the folder, so the write must fail with the
// old content intact. Write access is given back afterwards because deleting the file needs it.
// The last check shows that a missing parent folder is an error and is not created.
TEST(AtomicWrite, FailureLeavesTheOriginal) {
    test::TempDir dir;
    auto sub = dir / "ro";
    stdfs::create_directories(sub);
    auto p = sub / "f";
    ASSERT_TRUE(fs::atomic_write(p, "original").ok());
    ::chmod(sub.c_str(), 0500);
    if (::geteuid() != 0) {  // root ignores folder permissions
        EXPECT_FALSE(fs::atomic_write(p, "new").ok());
        EXPECT_EQ(fs::read_file(p).value(), "original");
    }
    ::chmod(sub.c_str(), 0700);
    EXPECT_FALSE(fs::atomic_write(dir / "missing/f", "x").ok());
}

// The link sits at the target's name plus ".tmp". Opening that name for writing in the ordinary
// way would follow the link and overwrite the victim.
TEST(AtomicWrite, APlantedTempLinkIsNotWrittenThrough) {
    test::TempDir dir;
    auto victim = dir / "victim";
    std::ofstream(victim) << "keep";
    stdfs::create_symlink(victim, dir / "f.tmp");
    ASSERT_TRUE(fs::atomic_write(dir / "f", "data").ok());
    EXPECT_EQ(fs::read_file(victim).value(), "keep");
    EXPECT_EQ(fs::read_file(dir / "f").value(), "data");
}

TEST(AtomicWrite, NeverRemovesAFileItDidNotCreate) {
    // Whatever already carries a temporary-looking name (a user's file, a
    // link, a folder) is left as it was, and each rewrite leaves only the file.
    test::TempDir dir;
    const auto p = dir / "yoll.yml";
    std::ofstream(dir / "yoll.yml.tmp") << "mine";
    stdfs::create_directory(dir / "yoll.yml.tmp.d");
    // With ".tmp" the plain temporary name is already taken by the user's file, while ".update" is
    // free; both must succeed, for a first write and for a rewrite.
    for (const char* suffix : {".tmp", ".update"}) {
        for (const char* text : {"one", "two"}) {
            ASSERT_TRUE(fs::atomic_write(p, text, {0644, suffix}).ok()) << suffix;
            EXPECT_EQ(fs::read_file(p).value(), text);
        }
    }
    EXPECT_EQ(fs::read_file(dir / "yoll.yml.tmp").value(), "mine");
    EXPECT_TRUE(stdfs::is_directory(dir / "yoll.yml.tmp.d"));
    // The three entries are yoll.yml and the two that were there before it.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 3);
}

// Eight threads add 1 to the counter 25 times each, so 200 shows that no update was lost.
TEST(PathLock, SerialisesReadModifyWrite) {
    test::TempDir dir;
    auto p = dir / "counter";
    ASSERT_TRUE(fs::atomic_write(p, "0").ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // Held until the end of the iteration, so it covers the read as well as the write.
                // Without it two threads could both read 7 and both write 8, losing one step, even
                // though each write is atomic.
                auto lock = fs::lock_path(p);
                int n = std::stoi(fs::read_file(p).value());
                ASSERT_TRUE(fs::atomic_write(p, std::to_string(n + 1)).ok());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(fs::read_file(p).value(), "200");
}

TEST(ErrorDisplay, Kinds) {
    EXPECT_EQ(YollError::process_not_found("b").display(), "Process not found: b");
    EXPECT_EQ(YollError::pty("x").display(), "PTY error: x");
    EXPECT_EQ(YollError::config("x").display(), "Config error: x");
    EXPECT_EQ(YollError::invalid_input("x").display(), "Invalid input: x");
    EXPECT_EQ(YollError::io(ENOENT).display(), "IO error: No such file or directory (os error 2)");
}

// The ordered form keeps a fixed key order and writes unset fields as null. The other form sorts
// its keys and leaves out startedAt, even when it is set.
TEST(ProcessInfoJson, BothForms) {
    ProcessInfo p;
    p.id = "b1";
    p.name = "say \"hi\"\\\n";
    p.command = "echo";
    EXPECT_EQ(json::dump(p.to_ordered_json()),
              R"({"id":"b1","name":"say \"hi\"\\\n","command":"echo","workingDir":null,"status":"running","exitCode":null,"pid":null,"group":null,"startedAt":null})");
    p.started_at = 1700000000123;
    // Cutting at the last comma leaves just the final key and its value to compare.
    EXPECT_EQ(json::dump(p.to_ordered_json()).substr(json::dump(p.to_ordered_json()).rfind(',')),
              R"(,"startedAt":1700000000123})");
    p.status = BeeStatus::Crashed;
    p.exit_code = -1;
    p.working_dir = "/w";
    EXPECT_EQ(json::dump(p.to_json()),
              R"({"command":"echo","exitCode":-1,"group":null,"id":"b1","name":"say \"hi\"\\\n","pid":null,"status":"crashed","workingDir":"/w"})");
}

}  // namespace
