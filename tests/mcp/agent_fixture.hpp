// Shared pieces of the agent-integration tests: a temporary HOME with file
// helpers, and a way to run a command through the dispatcher.
#pragma once

#include "mcp/commands.hpp"
#include "support/command_table.hpp"
#include "support/temp_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvala::test {

namespace stdfs = std::filesystem;

// What a fixture file starts as.
struct FileState {
    enum Kind { Missing, Text, Directory } kind = Missing;
    std::string text;
    static FileState missing() { return {}; }
    static FileState of(std::string t) { return {Text, std::move(t)}; }
    static FileState directory() { return {Directory, {}}; }
};

inline void write_text(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::optional<std::string> read_text(const stdfs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void put(const stdfs::path& p, const FileState& s) {
    if (s.kind == FileState::Text) write_text(p, s.text);
    if (s.kind == FileState::Directory) stdfs::create_directories(p);
}

// Checks that the file is still what `s` made it.
inline void expect_unchanged(const stdfs::path& p, const FileState& s) {
    switch (s.kind) {
        case FileState::Text: EXPECT_EQ(read_text(p), s.text); break;
        case FileState::Directory: EXPECT_TRUE(stdfs::is_directory(p)); break;
        case FileState::Missing: EXPECT_FALSE(stdfs::exists(p)); break;
    }
}

inline unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Files left beside `p` whose name starts with p's name and ends in ".tmp".
inline int temp_siblings(const stdfs::path& p) {
    int n = 0;
    std::error_code ec;
    for (auto& e : stdfs::directory_iterator(p.parent_path(), ec)) {
        auto name = e.path().filename().string();
        if (name != p.filename().string() && name.rfind(p.filename().string(), 0) == 0) ++n;
    }
    return n;
}

// One state of a file and the switch a reader should see in it.
struct ReadCase {
    const char* name;
    FileState file;
    bool enabled;
};

// Lays out each case's file at `rel` in a fresh HOME and checks that `read()`
// answers the case's switch.
template <typename Read>
void expect_reads(const std::string& rel, const std::vector<ReadCase>& cases, Read read) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        put(home / rel, c.file);
        EXPECT_EQ(read(), c.enabled);
    }
}

// Runs commands through the real command table, as the page does.
struct AgentDispatch : CommandTable {
    std::shared_ptr<McpPortState> port = std::make_shared<McpPortState>();

    AgentDispatch() { register_agent_commands(d, port); }
};

}  // namespace quorvala::test
