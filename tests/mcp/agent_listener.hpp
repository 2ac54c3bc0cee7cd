// A tiny HTTP listener on 127.0.0.1 for the tests that run real programs
// (the hook script, the agent CLIs) against "the server".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvala::test {

// Records each request and answers 200 with an empty body.
class Listener {
public:
    struct Request {
        std::string method, path, content_type, body;
    };

    // The address leaves the port at 0, so the kernel picks a free one and getsockname() reads it
    // back. The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before fd_ is closed, so serve() never polls a closed descriptor.
    ~Listener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy, so a test can walk it while the thread appends.
    std::vector<Request> requests() const {
        std::lock_guard g(m_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            // The 50 ms timeout brings the loop back to stop_ when no client comes.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            handle(c);
            ::close(c);
        }
    }
    // The name must be given in lower case. It is sought in a lowered copy of the same length, and
    // the value is cut from the original, so the value keeps its case.
    static std::string header(const std::string& head, const std::string& name) {
        std::string lower = head;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto p = lower.find("\r\n" + name + ":");
        if (p == std::string::npos) return "";
        p += name.size() + 3;
        auto e = head.find("\r\n", p);
        // For the last header e is npos, and substr() runs to the end of head.
        std::string v = head.substr(p, e - p);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
    }
    void handle(int c) {
        std::string data;
        char buf[4096];
        size_t head_end;
        // The whole buffer is searched after each read, so a blank line split over two reads is
        // still found.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            data.append(buf, static_cast<size_t>(n));
        }
        std::string head = data.substr(0, head_end);
        std::string body = data.substr(head_end + 4);
        // The leading zero turns a missing header into 0 and leaves a value alone: "042" is still
        // 42.
        size_t length = std::stoul("0" + header(head, "content-length"));
        if (!header(head, "expect").empty()) {
            const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
            ::send(c, cont, sizeof cont - 1, MSG_NOSIGNAL);
        }
        // Part of the body may have come with the headers; only the rest is read here.
        while (body.size() < length) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            body.append(buf, static_cast<size_t>(n));
        }
        Request r;
        auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        r.method = head.substr(0, sp1);
        r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        r.content_type = header(head, "content-type");
        r.body = body;
        {
            // Recorded before the answer goes out, so a client that has its 200 is already in
            // requests().
            std::lock_guard g(m_);
            requests_.push_back(std::move(r));
        }
        const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex m_;
    std::vector<Request> requests_;
};

}  // namespace quorvala::test
