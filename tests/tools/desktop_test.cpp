#include "core/shell_env.hpp"
#include "tools/desktop.hpp"
#include "tools/temp_files.hpp"
#include "tools_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

using namespace quorvala;
using namespace quorvala::tools;
namespace fs = std::filesystem;

namespace {

// Waits until a file exists and holds a complete line.
std::string wait_for_record(const fs::path& p, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        std::string s = test::read_all(p);
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

const std::string kEnoent = "No such file or directory (os error 2)";
const std::string kSensitive = "Config error: Access to sensitive system paths is not allowed";

class Desktop : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path bin = home / "bin";
    fs::path records = home / "records";
    fs::path work = home / "work";

    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(records);
        fs::create_directories(work);
        shell_env::reset_cache_for_tests();
    }
    void TearDown() override { shell_env::reset_cache_for_tests(); }

    // A program on `bin` that writes its name and arguments, one per line, to
    // records/<name>, and exits with `status`.
    void fake_program(const std::string& name, int status = 0) {
        test::write_script(bin / name, "{ printf '%s\\n' " + name + "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                                       "printf 'end\\n'; } > '" + (records / name).string() + "'\nexit " +
                                           std::to_string(status));
    }
    std::string record(const std::string& name) { return wait_for_record(records / name); }
};

TEST_F(Desktop, PathGuard) {
    test::write_file(home / ".ssh" / "config", "Host x\n");
    test::write_file(home / ".sshkeys" / "k", "");
    test::write_file(home / ".ssh_config", "");
    test::write_file(work / "ok dir" / "file.txt", "");
    fs::create_symlink(home / ".ssh" / "config", work / "innocent");
    fs::create_symlink("/etc/passwd", work / "pw");

    struct Case {
        std::string path;
        std::string result;
    } cases[] = {
        {(home / ".ssh" / "config").string(), kSensitive},
        {(home / ".sshkeys" / "k").string(), kSensitive},
        {(home / ".ssh_config").string(), kSensitive},
        {(work / "innocent").string(), kSensitive},
        {(work / "pw").string(), kSensitive},
        {"/etc/passwd", kSensitive},
        {"/etc/../etc/./passwd", kSensitive},
        {(work / "missing").string(), "Config error: Failed to resolve path: " + kEnoent},
        {"", "Config error: Failed to resolve path: " + kEnoent},
        {(work / "ok dir" / ".." / "ok dir" / "file.txt").string(), (work / "ok dir" / "file.txt").string()},
        {"/etc/hostname", "/etc/hostname"},
    };
    for (auto& c : cases) {
        auto r = guard_path(c.path);
        EXPECT_EQ(r.ok() ? r.value() : r.error().display(), c.result) << c.path;
    }
}

TEST_F(Desktop, EditorLauncherTable) {
    struct Case {
        const char* editor;
        const char* launcher;
    } cases[] = {{"Zed", "zed"},           {"Cursor", "cursor"},     {"Sublime Text", "subl"},
                 {"Fleet", "fleet"},       {"PhpStorm", "phpstorm"}, {"WebStorm", "webstorm"},
                 {"VS Code", "code"},      {"vscode", "code"},       {"cursor", "code"},
                 {"", "code"},             {"Sublime", "code"}};
    for (auto& c : cases) EXPECT_STREQ(editor_launcher(c.editor), c.launcher) << c.editor;
}

TEST_F(Desktop, OpenInEditorUsesTheLoginPath) {
    // The login shell's PATH holds the launchers; the application's does not.
    test::write_script(home / "login-shell", "echo PATH=" + bin.string() + "\necho SHELL=/bin/zsh");
    test::ScopedEnv shell("SHELL", (home / "login-shell").string());
    for (const char* l : {"code", "cursor", "subl"}) fake_program(l);
    const fs::path target = work / "my project" / "main file.cpp";
    test::write_file(target, "int main() {}\n");

    ASSERT_TRUE(open_in_editor(target.string(), "Cursor").ok());
    EXPECT_EQ(record("cursor"), "cursor\n" + target.string() + "\nend\n");

    // A relative path reaches the launcher absolute and canonical.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    auto relative = open_in_editor("my project/../my project/main file.cpp", "anything else");
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(relative.ok());
    EXPECT_EQ(record("code"), "code\n" + target.string() + "\nend\n");

    // zed is not on the login PATH.
    EXPECT_EQ(open_in_editor(target.string(), "Zed").error().display(), "PTY error: Failed to open zed: " + kEnoent);

    // Refused paths start nothing.
    test::write_file(home / ".ssh" / "id", "");
    EXPECT_EQ(open_in_editor((home / ".ssh" / "id").string(), "Sublime Text").error().display(), kSensitive);
    EXPECT_EQ(open_in_editor((work / "nope").string(), "Sublime Text").error().display(),
              "Config error: Failed to resolve path: " + kEnoent);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(records / "subl"));

    EXPECT_EQ(get_user_shell(), "/bin/zsh");
}

TEST_F(Desktop, UserShellFromTheLoginEnvironment) {
    struct Case {
        std::string printed;
        std::string shell;
    } cases[] = {{"echo SHELL=/usr/bin/fish", "/usr/bin/fish"}, {"echo SHELL=", ""}, {"echo OTHER=1", "/bin/bash"}};
    for (auto& c : cases) {
        shell_env::reset_cache_for_tests();
        test::write_script(home / "login-shell", c.printed);
        test::ScopedEnv shell("SHELL", (home / "login-shell").string());
        EXPECT_EQ(get_user_shell(), c.shell) << c.printed;
    }
}

TEST_F(Desktop, RevealThroughTheFileManagerElseTheFolder) {
    const fs::path item = work / "a b" / "it's #1.txt";
    test::write_file(item, "");
    test::ScopedEnv path("PATH", bin.string());
    const std::string uri = "file://" + (work / "a%20b" / "it%27s%20%231.txt").string();

    // Neither program: the start failure is reported.
    EXPECT_EQ(reveal_in_finder(item.string()).error().display(), "PTY error: " + kEnoent);

    // Only xdg-open: the containing folder is opened.
    fake_program("xdg-open");
    ASSERT_TRUE(reveal_in_finder(item.string()).ok());
    EXPECT_EQ(record("xdg-open"), "xdg-open\n" + (work / "a b").string() + "\nend\n");
    fs::remove(records / "xdg-open");

    // The file manager answers the D-Bus call: nothing else is started.
    fake_program("gdbus", 0);
    ASSERT_TRUE(reveal_in_finder(item.string()).ok());
    EXPECT_EQ(record("gdbus"),
              "gdbus\ncall\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
              "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n['" +
                  uri + "']\n\nend\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(records / "xdg-open"));

    // No file manager on the bus: the folder is opened instead.
    fake_program("gdbus", 1);
    ASSERT_TRUE(reveal_in_finder(item.string()).ok());
    EXPECT_EQ(record("xdg-open"), "xdg-open\n" + (work / "a b").string() + "\nend\n");

    EXPECT_EQ(reveal_in_finder("/etc/passwd").error().display(), kSensitive);
    EXPECT_EQ(reveal_in_finder((work / "missing").string()).error().display(),
              "Config error: Failed to resolve path: " + kEnoent);
}

class TempFolders : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path root = tmp / "deep" / "tmp";  // missing parents are created
    test::ScopedEnv tmpdir{"TMPDIR", root.string()};
    fs::path drops = root / "quorvala-drops";
};

TEST_F(TempFolders, CopyDroppedFiles) {
    struct Case {
        std::string source;
        std::string suffix;
    } cases[] = {{"Photo.JPG", ".JPG"}, {"README", ".png"}, {".bashrc", ".png"}, {"arch.tar.gz", ".gz"},
                 {"x\xFF.p\xFFg", ".p\xEF\xBF\xBDg"}};
    std::set<std::string> names;
    for (auto& c : cases) {
        SCOPED_TRACE(c.source);
        const fs::path src = tmp / "src" / c.source;
        test::write_file(src, "content of " + c.source);
        ::chmod(src.c_str(), 0755);
        auto r = copy_file_to_temp(src.string());
        ASSERT_TRUE(r.ok()) << r.error().display();
        const fs::path copy(r.value());
        EXPECT_EQ(copy.parent_path(), drops);
        const std::string name = copy.filename().string();
        EXPECT_TRUE(std::regex_match(name.substr(0, name.size() - c.suffix.size()), std::regex("drop-[0-9]+")));
        EXPECT_EQ(name.substr(name.size() - c.suffix.size()), c.suffix);
        if (c.source.find('\xFF') == std::string::npos) {
            EXPECT_EQ(test::read_all(copy), "content of " + c.source);
            EXPECT_EQ(test::mode_of(copy), 0600u);
        }
        names.insert(name);
    }
    EXPECT_EQ(test::mode_of(drops), 0700u);

    // Many copies within one millisecond still get names of their own.
    const fs::path src = tmp / "src" / "same.png";
    test::write_file(src, "x");
    for (int i = 0; i < 20; ++i) names.insert(fs::path(copy_file_to_temp(src.string()).value()).filename().string());
    EXPECT_EQ(names.size(), 25u);
}

TEST_F(TempFolders, CopyFailuresLeaveNoCopy) {
    fs::create_directories(tmp / "folder.png");
    struct Case {
        std::string source;
        std::string text;
    } cases[] = {
        {(tmp / "missing.png").string(), "IO error: " + kEnoent},
        {(tmp / "folder.png").string(), "IO error: Is a directory (os error 21)"},
        {"/dev/null", "IO error: the source path is neither a regular file nor a symlink to a regular file"},
    };
    for (auto& c : cases) {
        auto r = copy_file_to_temp(c.source);
        ASSERT_FALSE(r.ok()) << c.source;
        EXPECT_EQ(r.error().display(), c.text);
    }
    EXPECT_TRUE(fs::is_empty(drops));
}

TEST_F(TempFolders, OnlyPrivateFoldersOfOurOwnAreUsed) {
    fs::create_directories(root);
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directories(elsewhere);
    test::write_file(tmp / "src.txt", "secret");

    // A link planted in the folder's place.
    fs::create_directory_symlink(elsewhere, drops);
    auto linked = copy_file_to_temp((tmp / "src.txt").string());
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().kind(), YollError::Kind::Io);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove(drops);

    // A plain file in its place.
    test::write_file(drops, "");
    EXPECT_EQ(copy_file_to_temp((tmp / "src.txt").string()).error().kind(), YollError::Kind::Io);
    fs::remove(drops);

    // A folder of ours left open to others is tightened.
    fs::create_directories(drops);
    ::chmod(drops.c_str(), 0777);
    ASSERT_TRUE(copy_file_to_temp((tmp / "src.txt").string()).ok());
    EXPECT_EQ(test::mode_of(drops), 0700u);

    // A folder that belongs to another user is refused.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(drops.c_str(), 65534, 65534), 0);
        auto foreign = copy_file_to_temp((tmp / "src.txt").string());
        ASSERT_FALSE(foreign.ok());
        EXPECT_EQ(foreign.error().kind(), YollError::Kind::Io);
        EXPECT_NE(foreign.error().message().find("another user"), std::string::npos);
    }
}

TEST_F(TempFolders, NamesTakenOrPlantedAreSkipped) {
    auto folder = PrivateFolder::open("quorvala-clipboard");
    ASSERT_TRUE(folder.ok()) << folder.error().display();
    const fs::path dir = folder.value().path();
    const fs::path victim = tmp / "victim";
    test::write_file(victim, "keep");
    fs::create_symlink(victim, dir / "f-0");
    fs::create_symlink(tmp / "nowhere", dir / "f-1");  // a dangling link
    test::write_file(dir / "f-2", "old");

    auto file = folder.value().create_unique([](uint64_t bump) { return "f-" + std::to_string(bump); });
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.value().name, "f-3");
    ASSERT_TRUE(folder.value().finish(file.value(), "new").ok());
    EXPECT_EQ(test::read_all(victim), "keep");
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    EXPECT_EQ(test::read_all(dir / "f-2"), "old");
    EXPECT_EQ(test::read_all(dir / "f-3"), "new");
}

}  // namespace
