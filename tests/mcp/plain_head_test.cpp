// The plain request head reader against the general HTTP parser.
#include "mcp/mcp_server.hpp"
#include "plain_head_compare.hpp"

#include <gtest/gtest.h>

namespace quorvala::mcp_server {
namespace {

TEST(PlainHead, ReadsWhatTheGeneralParserReads) {
    // Heads the plain reader takes, and heads it leaves to the general
    // parser; where it takes one, it reads what that one reads.
    struct Case {
        std::string text;
        bool plain;
    };
    const std::string post = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nContent-Type: application/json\r\n";
    const Case cases[] = {
        {post + "Accept: application/json, text/event-stream\r\nmcp-session-id: abc\r\nContent-Length: 42\r\n\r\n{", true},
        {"GET /sse HTTP/1.1\r\nHost: localhost:4000\r\n\r\n", true},
        {"GET /sse HTTP/1.0\r\nHost: localhost:4000\r\n\r\n", true},
        {"POST /message?sessionId=a%20b&x=%7B HTTP/1.1\r\nhOsT: h\r\nCONTENT-type: text/plain\r\n"
         "content-LENGTH: 007\r\norigin: http://localhost\r\n\r\n",
         true},
        {"POST /mcp HTTP/1.1\r\nHost: \t h \t\r\nOrigin:\r\nX-Empty:\r\nX-Tab: a\tb\r\n\r\n", true},
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET /~!$&'()*+,;=:@[]{}|\\^`\"<> HTTP/1.1\r\nHost: h\r\n\r\n", true},
        {post + "Content-Length: 0\r\n\r\n", true},
        {"POST /mcp HTTP/1.1\r\nX-" + std::string(9000, 'a') + ": b\r\n\r\n", false},  // over 8 KiB
        // Fields that change how the message is read, or whose repeats
        // would have to be weighed.
        {post + "Connection: keep-alive\r\n\r\n", false},
        {post + "Connection: close\r\n\r\n", false},
        {post + "proxy-connection: close\r\n\r\n", false},
        {post + "Transfer-Encoding: chunked\r\n\r\n", false},
        {post + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n", false},
        {post + "Upgrade: websocket\r\n\r\n", false},
        {post + "Sec-Fetch-Site: same-origin\r\n\r\n", false},  // a browser's: the screen weighs it
        {post + "Host: other\r\n\r\n", false},
        {post + "Content-Type: text/plain\r\n\r\n", false},
        {post + "Origin: a\r\nOrigin: b\r\n\r\n", false},
        {post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\n", false},
        {post + "Content-Length: 1,1\r\n\r\n", false},
        {post + "Content-Length: -1\r\n\r\n", false},
        {post + "Content-Length: \r\n\r\n", false},
        {post + "Content-Length: 1 2\r\n\r\n", false},
        {post + "Content-Length: 1234567890123456789\r\n\r\n", false},
        // Forms the general parser reads (or refuses) in its own way.
        {post + "X-Fold: a\r\n b\r\n\r\n", false},
        {post + "X-Name : a\r\n\r\n", false},
        {post + ": a\r\n\r\n", false},
        {post + "X(a): b\r\n\r\n", false},
        {post + "X-Utf8: caf\xC3\xA9\r\n\r\n", false},
        {post + "X-Control: a\x01z\r\n\r\n", false},
        {post + "X-Del: a\x7Fz\r\n\r\n", false},
        {post + "X-Cr: a\rb\r\n\r\n", false},
        {post + "X-Lf: a\nb\r\n\r\n", false},
        // The same bytes inside long lines, which are read many bytes at a time.
        {post + "X-Long: 0123456789\tabcdef 0123456789 ~!\r\nX-More: 0123456789abcdef\r\n\r\n", true},
        {post + "X-Del: a\x7Fz\r\nX-More: 0123456789abcdef\r\n\r\n", false},
        {post + "X-Control: a\x01z\r\nX-More: 0123456789abcdef\r\n\r\n", false},
        {post + "X-Utf8: caf\xC3\xA9\r\nX-More: 0123456789abcdef\r\n\r\n", false},
        {post + "X-Cr: a\rb\r\nX-More: 0123456789abcdef\r\n\r\n", false},
        {"GET /0123456789abcdef\x7F" "0123456789abcdef HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"GET /0123456789abcdef0123\x80 HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"GET /0123456789abcdef0123\t HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"GET /sse HTTP/1.1\nHost: h\n\n", false},
        {"GET /sse HTTP/1.1\r\nHost: h\r\n", false},  // not whole yet
        {"\r\nGET /sse HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"PUT /mcp HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"get /mcp HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"GET  /mcp HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"GET /mcp  HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"GET /m\x80 HTTP/1.1\r\nHost: h\r\n\r\n", false},
        {"GET /mcp HTTP/2.0\r\nHost: h\r\n\r\n", false},
        {"GET /mcp HTTP/1.1 \r\nHost: h\r\n\r\n", false},
        {"GET /mcp http/1.1\r\nHost: h\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 160));
        auto plain = read_plain_head(c.text);
        EXPECT_EQ(plain.has_value(), c.plain);
        if (!plain) continue;
        auto general = test::general_reading(c.text);
        ASSERT_TRUE(general);
        EXPECT_EQ(test::reading_of(*plain), *general);
    }
}

}  // namespace
}  // namespace quorvala::mcp_server
