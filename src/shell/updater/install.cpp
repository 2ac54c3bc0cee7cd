/*
 * Swaps an executable on disk for a new one read from a stream of bytes. replace_executable first
 * asks can_replace about the target, then gives fs::atomic_write_with a callback that copies the
 * source into the temporary file and checks the ELF header as its last step. remove_stale_updates
 * later recognises such temporary files by name, so the suffix and the name test have to change
 * together. Failures come back as text, and a reason found by the callback is preferred to a
 * system error.
 */
#include "shell/updater/install.hpp"

#include "core/fs.hpp"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace quorvala::updater {

namespace {

constexpr std::string_view kUpdateSuffix = ".update";

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "the updater knows no ELF machine for this architecture"
#endif

// Whether `name` is "<base>.<8 letters or digits>.update", as the install's
// temporary files are named.
bool is_update_leftover(std::string_view name, std::string_view base) {
    // The exact length comes first, which keeps the index and the substr calls below in range. For
    // the base "quorvala" it is 8 + 1 + 8 + 7 = 24, as in "quorvala.a1B2c3D4.update".
    if (name.size() != base.size() + 1 + 8 + kUpdateSuffix.size()) return false;
    if (name.substr(0, base.size()) != base || name[base.size()] != '.') return false;
    if (name.substr(name.size() - kUpdateSuffix.size()) != kUpdateSuffix) return false;
    for (char c : name.substr(base.size() + 1, 8))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

const std::filesystem::path& running_executable() {
    // A failed lookup is kept as well: the path then stays empty for the life of the process, and
    // can_replace turns it down.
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
    // lstat does not follow a symlink, so a link is refused here; a rename over it would replace
    // the link and not the program it points to.
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "not a regular file: " + exe.string();
    // A rename changes the folder's entries, so write and search permission on the folder decide,
    // not the mode of the file.
    const auto dir = exe.parent_path();
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return "cannot write the folder " + dir.string() + ": " + YollError::os_error_text(errno);
    return {};
}

Result<void, std::string> check_executable_header(std::string_view header) {
    if (header.size() < sizeof(Elf64_Ehdr) || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0)
        return std::string("the new executable is not an ELF program");
    // Copied into a struct because the bytes of a string_view need not be aligned for Elf64_Ehdr;
    // the size test above keeps the copy inside the header.
    Elf64_Ehdr h;
    std::memcpy(&h, header.data(), sizeof h);
    if (h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB)
        return std::string("the new executable is not a 64-bit little-endian program");
    if (h.e_machine != kMachine) return "the new executable is built for another machine (ELF machine " +
                                        std::to_string(h.e_machine) + ")";
    if (h.e_type != ET_EXEC && h.e_type != ET_DYN)
        return "the new executable is not an executable (ELF type " + std::to_string(h.e_type) + ")";
    return {};
}

Result<void, std::string> replace_executable(const std::filesystem::path& exe, const ByteSource& source,
                                             size_t max_bytes) {
    if (auto ok = can_replace(exe); !ok) return ok.error();
    std::string why;  // the reason the new file was given up, when it was ours
    auto fill = [&](int fd) -> int {
        std::vector<char> buf(64 * 1024);
        std::string header;
        size_t total = 0;
        for (;;) {
            auto got = source(buf.data(), buf.size());
            if (!got) {
                why = got.error();
                // ECANCELED only says that the callback gave up; the text for the caller is in
                // `why`, which is looked at first after the write.
                return ECANCELED;
            }
            const size_t n = got.value();
            if (n == 0) break;
            // `total` never exceeds max_bytes, so the subtraction cannot wrap, and a piece that is
            // too large is refused before any of it is written.
            if (n > max_bytes - total) {
                why = "the new executable is larger than " + std::to_string(max_bytes) + " bytes";
                return ECANCELED;
            }
            total += n;
            // The source may hand out small pieces, so the header is gathered across reads. After
            // pieces of 40 and 100 bytes it holds 40 + 24 = 64 bytes, the size of Elf64_Ehdr, and
            // later pieces add nothing.
            if (header.size() < sizeof(Elf64_Ehdr))
                header.append(buf.data(), std::min(n, sizeof(Elf64_Ehdr) - header.size()));
            for (size_t off = 0; off < n;) {
                const ssize_t w = ::write(fd, buf.data() + off, n - off);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return errno;
                off += static_cast<size_t>(w);
            }
        }
        // Caught separately, since the header check would call an empty source a file that is not
        // an ELF program.
        if (total == 0) {
            why = "the new executable is empty";
            return ECANCELED;
        }
        // This has to run before the callback returns 0, as success is what lets the new file take
        // the place of the old one.
        if (auto ok = check_executable_header(header); !ok) {
            why = ok.error();
            return ECANCELED;
        }
        return 0;
    };
    fs::AtomicWriteOptions opts;
    opts.tmp_suffix = std::string(kUpdateSuffix);
    opts.new_file_mode = 0755;
    auto written = fs::atomic_write_with(exe, fill, opts);
    if (!written) {
        if (!why.empty()) return why;
        return "cannot replace " + exe.string() + ": " + YollError::os_error_text(written.error());
    }
    return {};
}

Result<void, std::string> replace_executable(const std::filesystem::path& exe, std::string_view bytes) {
    return replace_executable(
        exe,
        [bytes](char* buf, size_t cap) mutable -> Result<size_t, std::string> {
            // The lambda owns its view and shortens it on each call, until a count of 0 marks the
            // end. For 100,000 bytes and a 65,536-byte buffer it returns 65,536, then 34,464, then
            // 0.
            const size_t n = std::min(cap, bytes.size());
            std::memcpy(buf, bytes.data(), n);
            bytes.remove_prefix(n);
            return n;
        },
        SIZE_MAX);
}

std::vector<std::string> remove_stale_updates(const std::filesystem::path& exe) {
    std::vector<std::string> removed;
    if (exe.empty() || !exe.is_absolute()) return removed;
    const std::string base = exe.filename().string();
    std::error_code ec;
    // The error_code forms do not throw; a folder that cannot be read ends the scan, and the names
    // removed so far are still returned.
    for (std::filesystem::directory_iterator it(exe.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_update_leftover(name, base)) continue;
        struct stat st {};
        // A folder, a symlink or another user's file stays in place even when its name fits the
        // pattern.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(it->path().c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

}  // namespace quorvala::updater
