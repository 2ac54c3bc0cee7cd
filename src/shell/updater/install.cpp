#include "shell/updater/install.hpp"

#include "core/fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace quorvala::updater {

const std::filesystem::path& running_executable() {
    static const std::filesystem::path exe = [] {
        std::error_code ec;
        auto p = std::filesystem::canonical("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : p;
    }();
    return exe;
}

Result<void, std::string> can_replace(const std::filesystem::path& exe) {
    if (exe.empty() || !exe.is_absolute()) return std::string("the executable's location is unknown");
    struct stat st {};
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "not a regular file: " + exe.string();
    const auto dir = exe.parent_path();
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return "cannot write the folder " + dir.string() + ": " + YollError::os_error_text(errno);
    return {};
}

Result<void, std::string> replace_executable(const std::filesystem::path& exe, std::string_view bytes) {
    if (auto ok = can_replace(exe); !ok) return ok.error();
    if (bytes.empty()) return std::string("the new executable is empty");
    fs::AtomicWriteOptions opts;
    opts.tmp_suffix = ".update";
    opts.new_file_mode = 0755;
    auto written = fs::atomic_write(exe, bytes, opts);
    if (!written) return "cannot replace " + exe.string() + ": " + YollError::os_error_text(written.error());
    return {};
}

}  // namespace quorvala::updater
