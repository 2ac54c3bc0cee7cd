#include "projects/commands.hpp"

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "projects/config.hpp"
#include "projects/stack_detect.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <filesystem>

namespace quorvala {

namespace {

namespace stdfs = std::filesystem;

bool entry_exists(const stdfs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool is_config_name(const std::optional<std::string>& name) {
    return name && (*name == "yoll.yml" || *name == "yoll.yaml");
}

// The file name a write may go to, or the refusal naming what it was.
Result<void> check_writable_name(const std::string& path) {
    auto comp = stack_detect::last_component(path);
    const std::string name = comp ? utf8::sanitize(*comp) : std::string();
    if (name != "yoll.yml" && name != "yoll.yaml") {
        return YollError::config("Can only write yoll.yml files, not: " + name);
    }
    return {};
}

Result<std::string> read_config_text(const std::string& path) {
    auto text = fs::read_regular_file(stdfs::path(path), fs::kProjectFileLimit);
    if (!text) return YollError::config("Failed to read " + path + ": " + YollError::os_error_text(text.error()));
    return std::move(text.value());
}

Result<YollConfig> load_config_command(const std::string& path) {
    auto name = stack_detect::last_component(path);
    if (!is_config_name(name)) return YollError::config("Config file must be named yoll.yml or yoll.yaml");
    std::string trimmed = path;  // "dir/yoll.yml/" names the same file as "dir/yoll.yml"
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    stdfs::path resolved(trimmed);
    if (!resolved.is_absolute()) {
        std::error_code ec;
        stdfs::path cwd = stdfs::current_path(ec);
        if (ec) cwd.clear();
        if (entry_exists(cwd / resolved)) {
            resolved = cwd / resolved;
        } else if (cwd.has_relative_path() && entry_exists(cwd.parent_path() / resolved)) {
            resolved = cwd.parent_path() / resolved;
        }
    }
    const stdfs::path parent = resolved.parent_path();
    if (!parent.empty() && entry_exists(parent)) {
        std::error_code ec;
        stdfs::path canon = stdfs::canonical(parent, ec);
        if (ec) {
            return YollError::config("Failed to resolve config path: " + YollError::os_error_text(ec.value()));
        }
        resolved = canon / *name;
    }
    return config::load_yoll_config(resolved);
}

// `backup`: a file already at `path` is first copied to "{path}.bak"; when
// that copy cannot be made (the file is no plain file of loadable size, or
// cannot be read), nothing is written.
Result<void> create_config_command(const std::string& path, const std::string& text, bool backup) {
    if (auto named = check_writable_name(path); !named) return named.error();
    if (backup) {
        auto old = fs::read_regular_file(stdfs::path(path), fs::kProjectFileLimit);
        if (!old && old.error() != ENOENT) {
            return YollError::config("Failed to keep a copy of " + path + ": " + YollError::os_error_text(old.error()));
        }
        if (old) {
            const std::string kept = path + ".bak";
            auto w = fs::atomic_write(stdfs::path(kept), old.value());
            if (!w) return YollError::config("Failed to write " + kept + ": " + YollError::os_error_text(w.error()));
        }
    }
    // Replaced atomically: a failed write never leaves a truncated config.
    auto w = fs::atomic_write(stdfs::path(path), text);
    if (!w) return YollError::config("Failed to write " + path + ": " + YollError::os_error_text(w.error()));
    return {};
}

// One edit of a yoll.yml the page made on the text it read: written only
// while the file still holds exactly `previous` (an outside change in between
// is never overwritten) and only when the new text reads as a config, which
// is returned as the back end reads it.
Result<YollConfig> update_config_command(const std::string& path, const std::string& previous,
                                         const std::string& text) {
    if (auto named = check_writable_name(path); !named) return named.error();
    auto parsed = config::parse_yoll_yaml(text);
    if (!parsed) return YollError::config("Failed to parse YAML: " + parsed.error());
    auto lock = fs::lock_path(stdfs::path(path));
    auto current = read_config_text(path);
    if (!current) return current.error();
    if (current.value() != previous) return YollError::config(path + " changed on disk while it was being edited");
    auto w = fs::atomic_write(stdfs::path(path), text);
    if (!w) return YollError::config("Failed to write " + path + ": " + YollError::os_error_text(w.error()));
    return std::move(parsed.value());
}

}  // namespace

void register_project_commands(Dispatcher& d) {
    d.add("load_yoll_config", [](const Invocation&, const Args& a) -> Reply {
        auto r = load_config_command(a.text("path"));
        if (!r) return r.error();
        return reply(r.value().to_ordered_json());
    });
    d.add("create_yoll_config", [](const Invocation&, const Args& a) -> Reply {
        std::string path = a.text("path");
        std::string text = a.text("configYaml");
        auto r = create_config_command(path, text, a.optional_boolean("backup").value_or(false));
        if (!r) return r.error();
        return reply_null();
    });
    // The text of a yoll.yml as it is now, for the page to edit one thing in.
    d.add("read_yoll_config_text", [](const Invocation&, const Args& a) -> Reply {
        const std::string path = a.text("path");
        if (!is_config_name(stack_detect::last_component(path))) {
            return YollError::config("Config file must be named yoll.yml or yoll.yaml");
        }
        auto r = read_config_text(path);
        if (!r) return r.error();
        return reply(Json(r.value()));
    });
    d.add("update_yoll_config", [](const Invocation&, const Args& a) -> Reply {
        auto r = update_config_command(a.text("path"), a.text("previousText"), a.text("configYaml"));
        if (!r) return r.error();
        return reply(r.value().to_ordered_json());
    });
    d.add("detect_project_stack", [](const Invocation&, const Args& a) -> Reply {
        return reply(stack_detect::detect_stack(a.text("dir")).to_ordered_json());
    });
    // Whether something is there under a path. The page asks it of a
    // project's folder when the project's yoll.yml is missing: only a file
    // gone from a folder that is still there means the project is gone, a
    // folder that is not there may be on a disk that is not mounted.
    // With `directory` true only a folder counts (a bee's working folder).
    d.add("path_exists", [](const Invocation&, const Args& a) -> Reply {
        const std::string path = a.text("path");
        if (path.empty()) return reply(Json(false));
        if (a.optional_boolean("directory").value_or(false)) {
            struct stat st {};
            return reply(Json(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)));
        }
        return reply(Json(entry_exists(stdfs::path(path))));
    });
}

}  // namespace quorvala
