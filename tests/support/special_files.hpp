// Files that are not what their names promise, for tests of code that reads
// project files: a FIFO (opening it for reading blocks until a writer comes)
// and a large file. And a way to call something that may block for ever.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

namespace quorvala::test {

// A FIFO at `path`. unblock() lets a reader that waits in open() or read()
// go on (with an empty read).
class Fifo {
public:
    explicit Fifo(std::filesystem::path path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0644); }
    const std::filesystem::path& path() const { return path_; }
    void unblock() const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

private:
    std::filesystem::path path_;
};

// A file of `size` bytes of `fill`.
inline void write_large_file(const std::filesystem::path& path, size_t size, char fill = 'a') {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, fill);
    for (size_t left = size; left > 0;) {
        const size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Calls `fn` on a thread of its own. True when it returned within `limit`;
// otherwise `unblock` runs (so the thread can end) and the answer is false.
inline bool returns_within(const std::function<void()>& fn, const std::function<void()>& unblock,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto done = std::async(std::launch::async, fn);
    if (done.wait_for(limit) == std::future_status::ready) return true;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) unblock();
    return false;
}

}  // namespace quorvala::test
