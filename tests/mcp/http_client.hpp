// A plain blocking HTTP/1.1 client over a loopback socket, for the server's
// tests: sends raw request text and reads answers (content-length or chunked),
// or reads an event stream piece by piece.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvala::test {

// One parsed answer. A header that occurs twice keeps its last value, since the map holds one
// value for a name.
struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    // The name must be given in lower case. An absent header and an empty one both give the empty
    // string.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Holds one connection. Received bytes collect in one buffer and every read cuts its part off the
// front, so what arrives beyond one answer stays for the next read. Copying is disabled because
// the destructor closes the descriptor.
class HttpClient {
public:
    explicit HttpClient(uint16_t port) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
        // Without this the kernel may hold back small writes while earlier ones are
        // unacknowledged, which would delay requests sent in pieces.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~HttpClient() { close(); }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Resetting the descriptor to -1 makes a second call, or the destructor after an explicit
    // close, do nothing.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Ends the connection both ways, for a send still running on another thread.
    void shutdown() {
        // The descriptor stays open, so its number cannot be reused while the other thread still
        // sends on it. That send fails and send_raw returns.
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    void send_raw(const std::string& text) {
        size_t off = 0;
        while (off < text.size()) {
            // One call may take only part of the text, hence the loop. The flag turns a write to a
            // closed connection into an error return, where SIGPIPE would end the test program.
            ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;  // the server may close early (413); the answer is still readable
            off += static_cast<size_t>(n);
        }
    }

    // A request with Host, Content-Length and the given extra header lines.
    void send(const std::string& method, const std::string& target, const std::string& body = {},
              const std::string& content_type = "application/json", const std::string& extra = {}) {
        std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n";
        if (!content_type.empty()) req += "Content-Type: " + content_type + "\r\n";
        // A POST with an empty body still states a length of 0, while a GET without a body has no
        // such header.
        if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // Extra header lines must each end with CRLF, because the CRLF added here is the blank
        // line that ends the head.
        req += extra + "\r\n" + body;
        send_raw(req);
    }

    HttpAnswer request(const std::string& method, const std::string& target, const std::string& body = {},
                       const std::string& content_type = "application/json", const std::string& extra = {}) {
        send(method, target, body, content_type, extra);
        return read_answer();
    }

    HttpAnswer post_json(const std::string& target, const std::string& body) { return request("POST", target, body); }

    // Reads one answer. Throws when the connection ends before it is whole.
    HttpAnswer read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        HttpAnswer a;
        std::string head = read_until("\r\n\r\n", timeout);
        // Drops the four characters of the blank line, so the last header line ends with the
        // string itself.
        head.resize(head.size() - 4);
        size_t eol = head.find("\r\n");
        std::string status_line = head.substr(0, eol);
        // In "HTTP/1.1 200 OK" the status starts at index 9, after the version and one space.
        a.status = std::stoi(status_line.substr(9, 3));
        // A head with nothing but a status line has no line break left, so the header loop is
        // skipped.
        size_t pos = eol == std::string::npos ? head.size() : eol + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            a.headers[name] = value;
            pos = end + 2;
        }
        if (a.header("transfer-encoding") == "chunked") {
            while (true) {
                std::string size_line = read_until("\r\n", timeout);
                // Chunk sizes are hexadecimal: "1a" is 26 bytes. Parsing stops at the CR.
                size_t n = std::stoul(size_line, nullptr, 16);
                // The two extra bytes are the CRLF after the data. For the closing chunk of size 0
                // they are the final blank line, so the buffer then starts at the next answer.
                // Trailer lines are not handled.
                std::string data = read_exact(n + 2, timeout);
                if (n == 0) break;
                a.body += data.substr(0, n);
            }
        } else if (!a.header("content-length").empty()) {
            // With neither header the body stays empty; it is not read until the connection
            // closes. The timeout applies to each read separately, not to the whole answer.
            a.body = read_exact(std::stoul(a.header("content-length")), timeout);
        }
        return a;
    }

    // Reads the answer's head only (for event streams).
    HttpAnswer read_head(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        HttpAnswer a;
        std::string head = read_until("\r\n\r\n", timeout);
        a.status = std::stoi(head.substr(9, 3));
        // Only these three headers are picked out. Whatever follows the head stays buffered for
        // read_until or read_exact.
        for (const char* h : {"content-type", "cache-control", "transfer-encoding"}) {
            std::string lower = head;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The leading CRLF makes the name match only at the start of a line. Lower-casing
            // keeps the length, so the position is valid in the original head too.
            size_t p = lower.find(std::string("\r\n") + h + ":");
            if (p == std::string::npos) continue;
            size_t start = p + 2 + std::string(h).size() + 1;
            while (head[start] == ' ') ++start;
            a.headers[h] = head.substr(start, head.find("\r\n", start) - start);
        }
        return a;
    }

    // Raw bytes up to and including `needle` (from what is buffered first).
    std::string read_until(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // One deadline covers all the reads of this call, so a peer that trickles bytes cannot
        // extend the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            size_t p = buf_.find(needle);
            if (p != std::string::npos) {
                std::string out = buf_.substr(0, p + needle.size());
                buf_.erase(0, p + needle.size());
                return out;
            }
            if (!fill(deadline)) throw std::runtime_error("connection ended before \"" + needle + "\"; got: " + buf_);
        }
    }

    std::string read_exact(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Nothing is cut from the buffer until all n bytes are there, so a failed read loses no
        // data.
        while (buf_.size() < n)
            if (!fill(deadline)) throw std::runtime_error("connection ended early");
        std::string out = buf_.substr(0, n);
        buf_.erase(0, n);
        return out;
    }

    // True when the server closed the connection (EOF) within the timeout.
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            size_t before = buf_.size();
            // The read fails on a timeout as well as at the end of the connection, and the flag
            // tells them apart. Data arriving in the meantime is kept in the buffer.
            if (!fill(deadline)) return !timed_out_;
            if (buf_.size() == before) return false;
        }
    }

    // A reference to the live buffer: changing it changes what the next read returns.
    std::string& buffered() { return buf_; }

private:
    // Waits for data until the deadline and appends one piece to the buffer. False means a
    // timeout, an ended connection or a receive error, and only the timeout sets the flag.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        timed_out_ = false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait without limit, so a deadline that has passed
        // must end the call here.
        if (left.count() <= 0) {
            timed_out_ = true;
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        // Polling first keeps the blocking receive below from outlasting the deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            timed_out_ = true;
            return false;
        }
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<size_t>(n));
        return true;
    }

    uint16_t port_;
    int fd_ = -1;
    std::string buf_;
    // Describes the latest fill only, which clears it on entry.
    bool timed_out_ = false;
};

}  // namespace quorvala::test
