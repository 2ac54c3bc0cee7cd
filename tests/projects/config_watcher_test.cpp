/*
 * Runs the config watcher on real files in temporary folders and observes it from outside, through
 * the events that reach a FakeApp and the lines written to the log. A save should travel from the
 * file through the config reader to one config:reloaded event, or to one log line if the file is
 * broken. Watcher threads are found by name under /proc, so these tests need Linux. Reloads are
 * held to one per 500 ms, and the sleeps are chosen around that pause: shortening one can change
 * which saves count.
 */
#include "core/logging.hpp"
#include "projects/file_watcher.hpp"
#include "support/fake_app.hpp"
#include "support/scoped_logger.hpp"
#include "support/special_files.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quorvala;
using namespace quorvala::test;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// Rewrites the file in place. The stream closes at the end of the statement, so one call is one
// finished write.
void write_file(const stdfs::path& p, const std::string& text) { std::ofstream(p) << text; }

// An editor's save: a temporary sibling renamed over the file.
void save_by_rename(const stdfs::path& p, const std::string& text) {
    // The temporary name is in the same folder, which keeps the rename on one file system; there
    // it replaces the target in a single step, and a reader finds either the old text or the new
    // one.
    write_file(p.string() + ".swp", text);
    stdfs::rename(p.string() + ".swp", p);
}

// Counts the threads of this process whose name matches exactly. Linux keeps at most 15 characters
// of a thread name, and "config-watcher" has 14, so it is not cut short. A thread that ends during
// the walk leaves an empty name and is not counted.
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

// Starts watching `file` and waits until the watch is in place.
void start_watching(const std::shared_ptr<FakeApp>& app, const stdfs::path& file) {
    // Counted relative to the start, so a watcher still running from elsewhere in the process does
    // not upset the result.
    const int before = threads_named("config-watcher");
    file_watcher::watch_config(app, file.string());
    // A failed ASSERT leaves only this helper, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. Seeing the thread does not yet prove that its watch is set, hence
    // the pause after it: a save made too early would go unnoticed.
    ASSERT_TRUE(wait_until([&] { return threads_named("config-watcher") == before + 1; }));
    std::this_thread::sleep_for(200ms);  // the watch is in place
}

TEST(ConfigWatcher, ResolvesInTheWorkingFolderThenItsParent) {
    TempDir root;
    stdfs::create_directories(root / "proj/sub");
    write_file(root / "proj/yoll.yml", "name: p\n");
    // The system reports the working folder with links resolved, so the expected paths are
    // resolved too; otherwise a temporary folder reached through a link would compare unequal.
    const stdfs::path proj = stdfs::canonical(root / "proj");
    in_folder(proj, [&] { EXPECT_EQ(file_watcher::resolve_config_path("yoll.yml"), proj / "yoll.yml"); });
    in_folder(proj / "sub", [&] { EXPECT_EQ(file_watcher::resolve_config_path("yoll.yml"), proj / "yoll.yml"); });
    // The search goes up one level and never down: the file in proj is not found from the folder
    // above it.
    in_folder(root.path(), [&] { EXPECT_EQ(file_watcher::resolve_config_path("yoll.yml"), std::nullopt); });
    // The root folder is its own parent, and the search must still end with no result.
    in_folder("/", [&] { EXPECT_EQ(file_watcher::resolve_config_path("no-such-file.yml"), std::nullopt); });
    EXPECT_EQ(file_watcher::resolve_config_path((proj / "yoll.yml").string()), proj / "yoll.yml");
}

TEST(ConfigWatcher, ReloadsOnSavesAtMostTwicePerSecond) {
    TempDir dir;
    const auto file = dir / "yoll.yml";
    write_file(file, "name: first\n");
    auto app = std::make_shared<FakeApp>();
    ASSERT_NO_FATAL_FAILURE(start_watching(app, file));

    // A rename into place counts, and the payload is the whole config.
    save_by_rename(file, "name: shop\nbees:\n  web:\n    command: run\n");
    ASSERT_TRUE(app->wait_for_event("config:reloaded", 1));
    EXPECT_EQ(app->events_named("config:reloaded")[0].payload,
              R"({"name":"shop","icon":null,"bees":{"web":{"command":"run","working_dir":null,"auto_start":false,)"
              R"("auto_restart":false,"restart_when_changed":[],"env":{},"group":null,"type":"command"}}})");
    // A second save within 500 ms is dropped, with no trailing reload.
    write_file(file, "name: dropped\n");
    // Longer than the 500 ms pause, so a reload that was merely put off would have arrived by now.
    // It also lets the pause run out before the next write.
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
    // Waiting for a total of two also confirms that none of the steps in between produced an
    // event.
    ASSERT_TRUE(app->wait_for_event("config:reloaded", 2));
    EXPECT_EQ(app->events_named("config:reloaded")[1].payload, R"({"name":"again","icon":null,"bees":{}})");
}

TEST(ConfigWatcher, AFifoInPlaceOfTheFileDoesNotStopWatching) {
    TempDir dir;
    const auto file = dir / "yoll.yml";
    write_file(file, "name: first\n");
    auto app = std::make_shared<FakeApp>();
    ASSERT_NO_FATAL_FAILURE(start_watching(app, file));

    // A FIFO renamed into place: reading it would wait for a writer for ever.
    // A second name for it lets the test end such a wait.
    Fifo fifo(dir / "pipe");
    stdfs::create_hard_link(fifo.path(), dir / "pipe-link");
    // From here on the FIFO is no longer found under fifo.path(), so only the second link can
    // still reach it.
    stdfs::rename(fifo.path(), file);
    std::this_thread::sleep_for(700ms);
    save_by_rename(file, "name: after\n");
    // The result is kept and asserted later, so that the unblocking on the next line happens even
    // when no event came.
    const bool reloaded = app->wait_for_event("config:reloaded", 1, 5s);
    Fifo(dir / "pipe-link").unblock();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(app->events_named("config:reloaded")[0].payload, R"({"name":"after","icon":null,"bees":{}})");
}

TEST(ConfigWatcher, NothingToWatchEndsTheThread) {
    TempDir root;
    // Two levels are needed because the parent of the working folder is searched as well; here
    // both are empty folders of the test's own.
    stdfs::create_directories(root / "a/b");
    auto app = std::make_shared<FakeApp>();
    const int before = threads_named("config-watcher");
    in_folder(root / "a/b", [&] { file_watcher::watch_config(app, "yoll.yml"); });
    EXPECT_TRUE(wait_until([&] { return threads_named("config-watcher") == before; }, 3s));
    EXPECT_TRUE(app->events().empty());
}

TEST(ConfigWatcher, ReloadFailuresLogNoValueOfTheFile) {
    // Broken files whose values hold quotes, and the line each reload logs.
    struct Case {
        std::string yaml;
        std::string logged;
    };
    const std::string dots = "\xE2\x80\xA6";
    // The quoted value is cut out from the first quote of the message to the last one before the
    // expected type. The fourth row holds text that imitates the end of a message, so stopping at
    // the first match would let the rest through. In the last row the key itself has a quote, so
    // the cut starts inside the key and leaves bees.a" before the mark.
    const Case cases[] = {
        {"name: p\nbees:\n  Dev: 'curl -H \"Authorization: Bearer SECRET1\" https://api.example/x'\n",
         "bees.Dev: invalid type: string \"" + dots + "\", expected struct BeeConfig at line 3 column 8"},
        {"name: p\nbees:\n  Dev: \"curl -H \\\"X-Token: SECRET2\\\" https://x\"\n",
         "bees.Dev: invalid type: string \"" + dots + "\", expected struct BeeConfig at line 3 column 8"},
        {"name: p\nbees:\n  api:\n    command: run\n    env: 'TOKEN=\"SECRET3\" OTHER=\"x\"'\n",
         "bees.api.env: invalid type: string \"" + dots + "\", expected a map at line 5 column 10"},
        {"name: p\nbees:\n  Dev: 'x\", expected a map SECRET4 \"y'\n",
         "bees.Dev: invalid type: string \"" + dots + "\", expected struct BeeConfig at line 3 column 8"},
        {"name: p\nbees:\n  api:\n    command: run\n    auto_start: '\"SECRET5\"'\n",
         "bees.api.auto_start: invalid type: string \"" + dots + "\", expected a boolean at line 5 column 17"},
        {"name: p\nbees:\n  Dev: \"first\\n\\\"SECRET6\\\"\\r\\nsecond\"\n",
         "bees.Dev: invalid type: string \"" + dots + "\", expected struct BeeConfig at line 3 column 8"},
        {"name: p\nbees:\n  'a\"b': 'SECRET7 \"x\"'\n",
         "bees.a\"" + dots + "\", expected struct BeeConfig at line 3 column 10"},
    };

    TempDir dir;
    KeepDefaultLogger keep;
    ASSERT_TRUE(logging::install(dir / "logs"));
    // Reads the whole log again on each call, so it can be polled until the watcher thread has
    // written its line.
    auto log_lines = [&] {
        std::ifstream f(dir / "logs/quorvala.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(f, line);)
            if (line.find("Failed to reload config: ") != std::string::npos) lines.push_back(line);
        return lines;
    };

    const auto file = dir / "yoll.yml";
    write_file(file, "name: first\n");
    auto app = std::make_shared<FakeApp>();
    ASSERT_NO_FATAL_FAILURE(start_watching(app, file));
    size_t n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.yaml);
        std::this_thread::sleep_for(550ms);  // past the reload's pause
        write_file(file, k.yaml);
        ++n;
        ASSERT_TRUE(wait_until([&] { return log_lines().size() == n; }, 5s));
        const std::string line = log_lines().back();
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        const std::string tail = "Failed to reload config: Config error: Failed to parse YAML: " + k.logged;
        // Compares only the end, since a log line starts with text of its own. Taking the smaller
        // size keeps the subtraction from wrapping round: a line of 10 characters against a tail
        // of 100 starts at 0 and fails as a plain mismatch.
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
    }
    EXPECT_TRUE(app->events_named("config:reloaded").empty());
}

}  // namespace
