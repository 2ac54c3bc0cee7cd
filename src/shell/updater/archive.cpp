#include "shell/updater/archive.hpp"

#include <zlib.h>

#include <cstring>

namespace quorvala::updater {

Result<Bytes, std::string> gunzip(std::string_view data, size_t max_bytes) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::string("cannot start inflating");
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    if (data.size() > UINT32_MAX) {
        inflateEnd(&z);
        return std::string("package too large");
    }
    int rc = Z_OK;
    char buf[64 * 1024];
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            return std::string("package is not valid gzip data");
        }
        const size_t n = sizeof buf - z.avail_out;
        if (out.size() + n > max_bytes) {
            inflateEnd(&z);
            return std::string("package inflates beyond the size limit");
        }
        out.append(buf, n);
        if (rc == Z_OK && n == 0 && z.avail_in == 0) {
            inflateEnd(&z);
            return std::string("package is cut short");
        }
    }
    inflateEnd(&z);
    return Bytes{std::move(out)};
}

namespace {

// A NUL-terminated field of at most `n` bytes.
std::string field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// An octal number field (with the GNU base-256 form for large sizes).
bool octal(const char* p, size_t n, uint64_t& out) {
    out = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] & 0x80) {
        for (size_t i = 1; i < n; ++i) {
            if (out >> 56) return false;
            out = (out << 8) | u[i];
        }
        return (u[0] & 0x7f) == 0;
    }
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (out >> 60) return false;
        out = out * 8 + static_cast<uint64_t>(p[i] - '0');
        any = true;
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\0') return false;
    return any;
}

bool checksum_ok(const char* h) {
    uint64_t stored = 0;
    if (!octal(h + 148, 8, stored)) return false;
    uint64_t sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    return sum == stored;
}

// The "path" record of a pax extended header, if any.
std::string pax_path(std::string_view records) {
    std::string path;
    while (!records.empty()) {
        const size_t sp = records.find(' ');
        if (sp == std::string_view::npos) break;
        size_t len = 0;
        for (char c : records.substr(0, sp)) {
            if (c < '0' || c > '9') return path;
            len = len * 10 + static_cast<size_t>(c - '0');
            if (len > records.size()) return path;
        }
        if (len <= sp + 1 || len > records.size()) break;
        std::string_view rec = records.substr(sp + 1, len - sp - 1);
        if (!rec.empty() && rec.back() == '\n') rec.remove_suffix(1);
        if (rec.substr(0, 5) == "path=") path = std::string(rec.substr(5));
        records.remove_prefix(len);
    }
    return path;
}

bool matches(std::string path, std::string_view name) {
    while (path.substr(0, 2) == "./") path.erase(0, 2);
    const std::string want = "bin/" + std::string(name);
    if (path == want) return true;
    const size_t slash = path.find('/');
    return slash != std::string::npos && slash > 0 && path.substr(slash + 1) == want;
}

}  // namespace

Result<Bytes, std::string> tar_file(std::string_view tar, std::string_view name) {
    size_t off = 0;
    std::string long_name;  // from a GNU "L" or pax "x" header, for the next entry
    while (off + 512 <= tar.size()) {
        const char* h = tar.data() + off;
        bool zero = true;
        for (int i = 0; i < 512 && zero; ++i) zero = h[i] == 0;
        if (zero) break;  // end of archive
        if (!checksum_ok(h)) return std::string("package archive is malformed");
        uint64_t size = 0;
        if (!octal(h + 124, 12, size)) return std::string("package archive is malformed");
        const size_t data_at = off + 512;
        if (size > tar.size() - data_at) return std::string("package archive is cut short");
        const char type = h[156];
        const std::string_view body = tar.substr(data_at, size);
        std::string path = long_name;
        long_name.clear();
        if (path.empty()) {
            path = field(h, 100);
            if (std::memcmp(h + 257, "ustar", 5) == 0) {
                const std::string prefix = field(h + 345, 155);
                if (!prefix.empty()) path = prefix + "/" + path;
            }
        }
        if (type == 'L') {
            long_name = std::string(body.substr(0, body.find('\0')));
        } else if (type == 'x') {
            long_name = pax_path(body);
        } else if ((type == '0' || type == '\0') && matches(path, name)) {
            return Bytes{std::string(body)};
        }
        off = data_at + (size + 511) / 512 * 512;
    }
    return "package holds no bin/" + std::string(name);
}

Result<Bytes, std::string> package_executable(std::string_view tar_gz, std::string_view name,
                                                    size_t max_bytes) {
    auto tar = gunzip(tar_gz, max_bytes);
    if (!tar) return tar.error();
    return tar_file(tar.value().data, name);
}

}  // namespace quorvala::updater
