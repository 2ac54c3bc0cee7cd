#include "projects/file_watcher.hpp"
#include "support/fake_app.hpp"
#include "support/special_files.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace quorvala;
using namespace quorvala::test;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

void write_file(const stdfs::path& p, const std::string& text) { std::ofstream(p) << text; }

// An editor's save: a temporary sibling renamed over the file.
void save_by_rename(const stdfs::path& p, const std::string& text) {
    write_file(p.string() + ".swp", text);
    stdfs::rename(p.string() + ".swp", p);
}

int threads_named(const std::string& name) {
    int n = 0;
    for (const auto& e : stdfs::directory_iterator("/proc/self/task")) {
        std::ifstream f(e.path() / "comm");
        std::string comm;
        std::getline(f, comm);
        n += comm == name;
    }
    return n;
}

TEST(ConfigWatcher, ResolvesInTheWorkingFolderThenItsParent) {
    TempDir root;
    stdfs::create_directories(root / "proj/sub");
    write_file(root / "proj/yoll.yml", "name: p\n");
    const stdfs::path proj = stdfs::canonical(root / "proj");
    in_folder(proj, [&] { EXPECT_EQ(file_watcher::resolve_config_path("yoll.yml"), proj / "yoll.yml"); });
    in_folder(proj / "sub", [&] { EXPECT_EQ(file_watcher::resolve_config_path("yoll.yml"), proj / "yoll.yml"); });
    in_folder(root.path(), [&] { EXPECT_EQ(file_watcher::resolve_config_path("yoll.yml"), std::nullopt); });
    in_folder("/", [&] { EXPECT_EQ(file_watcher::resolve_config_path("no-such-file.yml"), std::nullopt); });
    EXPECT_EQ(file_watcher::resolve_config_path((proj / "yoll.yml").string()), proj / "yoll.yml");
}

TEST(ConfigWatcher, ReloadsOnSavesAtMostTwicePerSecond) {
    TempDir dir;
    const auto file = dir / "yoll.yml";
    write_file(file, "name: first\n");
    auto app = std::make_shared<FakeApp>();
    const int before = threads_named("config-watcher");
    file_watcher::watch_config(app, file.string());
    ASSERT_TRUE(wait_until([&] { return threads_named("config-watcher") == before + 1; }));
    std::this_thread::sleep_for(200ms);  // the watch is in place

    // A rename into place counts, and the payload is the whole config.
    save_by_rename(file, "name: shop\nbees:\n  web:\n    command: run\n");
    ASSERT_TRUE(app->wait_for_event("config:reloaded", 1));
    EXPECT_EQ(app->events_named("config:reloaded")[0].payload,
              R"({"name":"shop","icon":null,"bees":{"web":{"command":"run","working_dir":null,"auto_start":false,)"
              R"("auto_restart":false,"restart_when_changed":[],"env":{},"group":null,"type":"command"}}})");
    // A second save within 500 ms is dropped, with no trailing reload.
    write_file(file, "name: dropped\n");
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(app->events_named("config:reloaded").size(), 1u);

    // A file that does not parse: no event, and watching goes on.
    write_file(file, "name: [broken\n");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(app->events_named("config:reloaded").size(), 1u);

    // Other files, subfolders and removal do not count.
    write_file(dir / "other.yml", "name: other\n");
    stdfs::create_directories(dir / "sub");
    write_file(dir / "sub/yoll.yml", "name: sub\n");
    stdfs::remove(file);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(app->events_named("config:reloaded").size(), 1u);

    // Creating it again counts (a writer closes it).
    write_file(file, "name: again\n");
    ASSERT_TRUE(app->wait_for_event("config:reloaded", 2));
    EXPECT_EQ(app->events_named("config:reloaded")[1].payload, R"({"name":"again","icon":null,"bees":{}})");
}

TEST(ConfigWatcher, AFifoInPlaceOfTheFileDoesNotStopWatching) {
    TempDir dir;
    const auto file = dir / "yoll.yml";
    write_file(file, "name: first\n");
    auto app = std::make_shared<FakeApp>();
    const int before = threads_named("config-watcher");
    file_watcher::watch_config(app, file.string());
    ASSERT_TRUE(wait_until([&] { return threads_named("config-watcher") == before + 1; }));
    std::this_thread::sleep_for(200ms);

    // A FIFO renamed into place: reading it would wait for a writer for ever.
    // A second name for it lets the test end such a wait.
    Fifo fifo(dir / "pipe");
    stdfs::create_hard_link(fifo.path(), dir / "pipe-link");
    stdfs::rename(fifo.path(), file);
    std::this_thread::sleep_for(700ms);
    save_by_rename(file, "name: after\n");
    const bool reloaded = app->wait_for_event("config:reloaded", 1, 5s);
    Fifo(dir / "pipe-link").unblock();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(app->events_named("config:reloaded")[0].payload, R"({"name":"after","icon":null,"bees":{}})");
}

TEST(ConfigWatcher, NothingToWatchEndsTheThread) {
    TempDir root;
    stdfs::create_directories(root / "a/b");
    auto app = std::make_shared<FakeApp>();
    const int before = threads_named("config-watcher");
    in_folder(root / "a/b", [&] { file_watcher::watch_config(app, "yoll.yml"); });
    EXPECT_TRUE(wait_until([&] { return threads_named("config-watcher") == before; }, 3s));
    EXPECT_TRUE(app->events().empty());
}

}  // namespace
