// The general HTTP parser's reading of a request head, in the terms of
// PlainHead, for comparing the plain reader with it (tests and fuzzing).
#pragma once

#include "mcp/mcp_server.hpp"

#include <boost/beast/http.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvala::test {

struct HeadReading {
    std::string method, target;
    unsigned version = 0;
    bool keep_alive = false;
    std::optional<std::string> host, origin, content_type;
    uint64_t content_length = 0;
    size_t size = 0;
    bool operator==(const HeadReading&) const = default;
};

inline HeadReading reading_of(const mcp_server::PlainHead& h) {
    auto str = [](const std::optional<std::string_view>& v) {
        return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    return {std::string(h.method), std::string(h.target), h.version, h.keep_alive, str(h.host), str(h.origin),
            str(h.content_type), h.content_length, h.size};
}

// nullopt when the general parser does not read a whole head from `text`.
inline std::optional<HeadReading> general_reading(std::string_view text) {
    namespace http = boost::beast::http;
    http::request_parser<http::empty_body> p;
    p.header_limit(64 * 1024);
    p.body_limit(std::numeric_limits<uint64_t>::max());
    boost::system::error_code ec;
    size_t used = 0;
    while (!p.is_header_done()) {
        const size_t n = p.put(boost::asio::buffer(text.data() + used, text.size() - used), ec);
        used += n;
        if (ec || n == 0) return std::nullopt;
    }
    const auto& req = p.get();
    auto field = [&req](http::field f) -> std::optional<std::string> {
        auto it = req.find(f);
        if (it == req.end()) return std::nullopt;
        return std::string(it->value());
    };
    return HeadReading{std::string(req.method_string()), std::string(req.target()), req.version(), req.keep_alive(),
                       field(http::field::host), field(http::field::origin), field(http::field::content_type),
                       p.content_length().value_or(0), used};
}

}  // namespace quorvala::test
