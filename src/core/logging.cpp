#include "core/logging.hpp"

#include "core/fs.hpp"
#include "core/types.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

namespace quorvala::logging {

namespace stdfs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Makes the log folder (0700) and its parents; an existing folder of ours is
// narrowed to 0700.
Result<void, std::string> prepare_folder(const stdfs::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) stdfs::create_directories(folder.parent_path(), ec);
    if (ec) return "cannot create " + folder.parent_path().string() + ": " + YollError::os_error_text(ec.value());
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return "cannot create " + folder.string() + ": " + YollError::os_error_text(errno);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "cannot read " + folder.string() + ": " + YollError::os_error_text(errno);
    if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    if ((st.st_mode & 07777) != kFolderMode && st.st_uid == ::geteuid() && ::chmod(folder.c_str(), kFolderMode) != 0)
        return "cannot make " + folder.string() + " private: " + YollError::os_error_text(errno);
    return {};
}

}  // namespace

stdfs::path default_folder() { return types::quorvala_dir() / "logs"; }

Result<stdfs::path, std::string> install(const stdfs::path& folder, FileLimits limits) {
    std::vector<spdlog::sink_ptr> sinks;
    std::string why;
    const stdfs::path file = folder / "quorvala.log";
    try {
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
        auto ready = prepare_folder(folder);
        if (ready) {
            // Each file the sink opens (the first, and the new one after every
            // rotation) is made 0600 before it is opened, whatever the umask,
            // and kept from child processes.
            spdlog::file_event_handlers handlers;
            handlers.before_open = [](const spdlog::filename_t& name) {
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
                if (fd >= 0) ::close(fd);
            };
            handlers.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
                const int fd = ::fileno(stream);
                ::fchmod(fd, kFileMode);
                fs::set_cloexec(fd);
            };
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), limits.max_bytes,
                                                                                  limits.max_files, false, handlers));
        } else {
            why = ready.error();
        }
    } catch (const std::exception& e) {
        why = e.what();
    }
    try {
        auto logger = std::make_shared<spdlog::logger>("quorvala", sinks.begin(), sinks.end());
        logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
        // Few lines, each worth keeping when the application ends abruptly.
        logger->flush_on(spdlog::level::info);
        spdlog::set_default_logger(std::move(logger));
    } catch (const std::exception& e) {
        return std::string("cannot install the logger: ") + e.what();
    }
    if (!why.empty()) {
        spdlog::warn("Failed to open the log file {}: {}", file.string(), why);
        return why;
    }
    return file;
}

std::string redact_url(std::string_view url) {
    url = url.substr(0, url.find('#'));
    url = url.substr(0, url.find('?'));
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const size_t host_start = scheme_end + 3;
    const size_t authority_end = std::min(url.find('/', host_start), url.size());
    const size_t at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < host_start) return std::string(url);
    return std::string(url.substr(0, host_start)) + std::string(url.substr(at + 1));
}

std::string without_values(std::string_view text) {
    if (const size_t excerpt = text.find("; last read: "); excerpt != std::string_view::npos) text = text.substr(0, excerpt);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') {
            out += text[i];
            continue;
        }
        out += "\"\xE2\x80\xA6\"";
        size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        i = j;  // the closing quote, or past the end when there is none
    }
    return out;
}

}  // namespace quorvala::logging
