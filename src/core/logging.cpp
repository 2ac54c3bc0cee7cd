/*
 * Builds the process-wide spdlog logger and the text filters meant for what is logged. install
 * prepares the folder, gathers a standard error sink and, if possible, a rotating file sink, then
 * makes the logger the default one. Each message passes through EscapedMessage, which calls
 * escape_controls when it sees a byte that may need it. redact_url and without_values are not part
 * of that path: callers apply them to a text before logging it.
 */
#include "core/logging.hpp"

#include "core/fs.hpp"
#include "core/types.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
    // Stays clear when the folder has no parent path, so the check below then passes.
    std::error_code ec;
    if (folder.has_parent_path()) stdfs::create_directories(folder.parent_path(), ec);
    if (ec) return "cannot create " + folder.parent_path().string() + ": " + YollError::os_error_text(ec.value());
    // EEXIST is also what mkdir gives when a plain file has the name, hence the S_ISDIR check
    // further down.
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return "cannot create " + folder.string() + ": " + YollError::os_error_text(errno);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "cannot read " + folder.string() + ": " + YollError::os_error_text(errno);
    if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset to 0700 too. Another
    // user's folder is left as it is, since chmod on it would normally fail.
    if ((st.st_mode & 07777) != kFolderMode && st.st_uid == ::geteuid() && ::chmod(folder.c_str(), kFolderMode) != 0)
        return "cannot make " + folder.string() + " private: " + YollError::os_error_text(errno);
    return {};
}

// The message of a line, escaped (the pattern's "%*").
class EscapedMessage : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        // Most messages need no escaping and are appended without building a second string.
        if (std::none_of(text.begin(), text.end(), [](char c) { return needs_escape(c); })) {
            dest.append(text.data(), text.data() + text.size());
            return;
        }
        const std::string escaped = escape_controls(text);
        dest.append(escaped.data(), escaped.data() + escaped.size());
    }
    // spdlog clones a formatter for each sink, and its custom flags with it; the class has no
    // state to carry over.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedMessage>(); }

    // C0, DEL, and the lead byte of a C1 character.
    static bool needs_escape(char c) {
        // 0xC2 also leads harmless characters such as U+00B0 (C2 B0). Those only cost the slower
        // path: escape_controls looks at the second byte and copies them unchanged.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || b == 0xC2;
    }
};

}  // namespace

stdfs::path default_folder() { return types::quorvala_dir() / "logs"; }

Result<stdfs::path, std::string> install(const stdfs::path& folder, FileLimits limits) {
    std::vector<spdlog::sink_ptr> sinks;
    std::string why;
    const stdfs::path file = folder / "quorvala.log";
    try {
        // Added first, so that a failure with the folder or the file still leaves the logger this
        // sink.
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
        auto ready = prepare_folder(folder);
        if (ready) {
            // Each file the sink opens (the first, and the new one after every
            // rotation) is made 0600 before it is opened, whatever the umask,
            // and kept from child processes.
            spdlog::file_event_handlers handlers;
            handlers.before_open = [](const spdlog::filename_t& name) {
                // O_CREAT without O_TRUNC keeps the lines of an existing file. A failure here is
                // passed over, as the sink opens the file itself next.
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
                if (fd >= 0) ::close(fd);
            };
            handlers.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
                // The mode given to open counts only for a new file and is cut by the umask;
                // fchmod sets it exactly, also on a file that was there before.
                const int fd = ::fileno(stream);
                ::fchmod(fd, kFileMode);
                fs::set_cloexec(fd);
            };
            // The false means no rotation on opening: a restart goes on appending to the current
            // file until it reaches max_bytes.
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
        auto format = std::make_unique<spdlog::pattern_formatter>();
        // The flag must be added before set_pattern, which compiles the pattern and looks "*" up
        // among the custom flags.
        format->add_flag<EscapedMessage>('*').set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %*");
        logger->set_formatter(std::move(format));
        // Few lines, each worth keeping when the application ends abruptly.
        logger->flush_on(spdlog::level::info);
        spdlog::set_default_logger(std::move(logger));
    } catch (const std::exception& e) {
        return std::string("cannot install the logger: ") + e.what();
    }
    // Comes after the logger is installed, so the warning goes through the new one, which has no
    // file sink in this case.
    if (!why.empty()) {
        spdlog::warn("Failed to open the log file {}: {}", file.string(), why);
        return why;
    }
    return file;
}

std::string redact_url(std::string_view url) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
    const size_t colon = url.find(':');
    const auto scheme_byte = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    };
    // The first colon must end a valid scheme: "/a:b" is refused for its slash, while
    // "localhost:80" passes as scheme "localhost" and gives "localhost:".
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])) ||
        !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), scheme_byte))
        return "(not an address)";
    if (url.substr(colon + 1, 2) != "//") return std::string(url.substr(0, colon + 1));
    const size_t host_start = colon + 3;
    std::string_view authority = url.substr(host_start);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(url.substr(0, host_start)) + std::string(authority);
}

std::string without_values(std::string_view text) {
    // Goes first, so that quotes inside the excerpt play no part below. If the marker itself stood
    // inside a quoted value, the one quote left blanks the rest.
    if (const size_t excerpt = text.find("; last read: "); excerpt != std::string_view::npos) text = text.substr(0, excerpt);
    const size_t first = text.find('"');
    if (first == std::string_view::npos) return std::string(text);
    const size_t last = text.rfind('"');
    std::string out(text.substr(0, first));
    out += "\"\xE2\x80\xA6\"";
    // For 'bad "k": "v" at 3', first is 4 and last is 11, which gives 'bad "…" at 3'. With a
    // single quote last equals first, and nothing after it is kept.
    if (last > first) out += text.substr(last + 1);
    return out;
}

// Goes byte by byte, taking two at once only for a C1 character. A backslash is copied as it is,
// so an escaped newline and a literal "\n" in the text look the same in the log.
std::string escape_controls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            const auto c = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

}  // namespace quorvala::logging
