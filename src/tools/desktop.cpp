#include "tools/desktop.hpp"

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/shell_env.hpp"
#include "core/thread.hpp"
#include "core/utf8.hpp"
#include "tools/temp_files.hpp"
#include "tools/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace quorvala::tools {

namespace {

constexpr std::array<std::string_view, 3> kSensitive = {"/.ssh", "/etc/shadow", "/etc/passwd"};

// A program the user sees, left running on its own: no shell, stdin from the
// null device, output to the application's own, no other descriptor.
Result<process::Child, int> start_detached(std::vector<std::string> argv, std::optional<process::Env> env) {
    process::SpawnOptions o;
    o.argv = std::move(argv);
    o.env = std::move(env);
    o.stdin_mode = process::Stdio::Null;
    o.stdout_mode = process::Stdio::Inherit;
    o.stderr_mode = process::Stdio::Inherit;
    return process::spawn(o);
}

std::string parent_folder(const std::string& canonical) {
    size_t slash = canonical.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return canonical.substr(0, slash);
}

}  // namespace

Result<std::string> guard_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return YollError::config("Failed to resolve path: " + YollError::os_error_text(errno));
    std::string text = utf8::sanitize(real.get());
    for (auto marker : kSensitive) {
        if (text.find(marker) != std::string::npos) {
            return YollError::config("Access to sensitive system paths is not allowed");
        }
    }
    return text;
}

const char* editor_launcher(const std::string& editor) {
    if (editor == "Zed") return "zed";
    if (editor == "Cursor") return "cursor";
    if (editor == "Sublime Text") return "subl";
    if (editor == "Fleet") return "fleet";
    if (editor == "PhpStorm") return "phpstorm";
    if (editor == "WebStorm") return "webstorm";
    return "code";
}

VoidResult open_in_editor(const std::string& path, const std::string& editor) {
    auto target = guard_path(path);
    if (!target) return target.error();
    const char* launcher = editor_launcher(editor);
    process::Env login = shell_env::capture_login_env();
    process::Env env = process::current_env();
    if (auto it = login.find("PATH"); it != login.end()) env["PATH"] = it->second;
    auto pid = start_detached({launcher, target.value()}, std::move(env));
    if (!pid) {
        return YollError::pty(std::string("Failed to open ") + launcher + ": " + YollError::os_error_text(pid.error()));
    }
    process::reap_detached(pid.value().pid);
    return {};
}

std::string file_uri(const std::string& absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolute_path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

VoidResult reveal_in_finder(const std::string& path) {
    auto target = guard_path(path);
    if (!target) return target.error();
    const std::string folder = parent_folder(target.value());

    // The file manager's own "show this item" call; the URI is percent-encoded,
    // so it needs no quoting inside the GVariant text.
    auto call = start_detached({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                "--object-path", "/org/freedesktop/FileManager1", "--method",
                                "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(target.value()) + "']", ""},
                               std::nullopt);
    if (call) {
        // Waited for off the caller's thread: when no file manager answers the
        // call, the containing folder is opened instead.
        pid_t pid = call.value().pid;
        const bool waiting = thread::start_detached("reveal", [pid, folder] {
            const int status = process::wait(pid).value_or(0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
            auto open = start_detached({"xdg-open", folder}, std::nullopt);
            if (open) process::reap_detached(open.value().pid);
        });
        // Nobody to wait for the answer: the call goes out as it is, without
        // the folder as a fallback.
        if (!waiting) process::reap_detached(pid);
        return {};
    }
    auto open = start_detached({"xdg-open", folder}, std::nullopt);
    if (!open) return YollError::pty(YollError::os_error_text(open.error()));
    process::reap_detached(open.value().pid);
    return {};
}

Result<std::string> copy_file_to_temp(const std::string& source_path) {
    auto ext_view = name_extension(base_name(source_path));
    const std::string ext = ext_view ? utf8::sanitize(*ext_view) : std::string("png");

    auto folder = PrivateFolder::open("quorvala-drops");
    if (!folder) return folder.error();

    int src = ::open(source_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (src < 0) return YollError::io(errno);
    struct stat st {};
    if (::fstat(src, &st) != 0) {
        int e = errno;
        ::close(src);
        return YollError::io(e);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(src);
        return YollError::io(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(src);
        return YollError::io_text("the source path is neither a regular file nor a symlink to a regular file");
    }

    const uint64_t ms = wall_clock_now().millis();
    auto file = folder.value().create_unique(
        [&](uint64_t bump) { return "drop-" + std::to_string(ms + bump) + "." + ext; });
    if (!file) {
        ::close(src);
        return file.error();
    }
    const PrivateFolder::NewFile dest = file.value();
    auto fail = [&](int e) -> Result<std::string> {
        ::close(src);
        ::close(dest.fd);
        folder.value().discard(dest);
        return YollError::io(e);
    };
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(src, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(dest.fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            off += w;
        }
    }
    ::close(src);
    if (::close(dest.fd) != 0 && errno != EINTR) {
        int e = errno;
        folder.value().discard(dest);
        return YollError::io(e);
    }
    return utf8::sanitize((folder.value().path() / dest.name).string());
}

std::string get_user_shell() {
    process::Env login = shell_env::capture_login_env();
    auto it = login.find("SHELL");
    return it == login.end() ? std::string("/bin/bash") : it->second;
}

}  // namespace quorvala::tools
