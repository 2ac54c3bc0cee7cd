// The one base64 encoder (MCP output, project images, channel batches).
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvala::base64::encode;

// Standard alphabet, "=" padding: the RFC 4648 vectors, every tail length,
// and bytes that reach "+" and "/".
TEST(Base64, Rfc4648Vectors) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
        {std::string("\xFF\x00\xFE", 3), "/wD+"},
        {std::string("\xFF\xFE\x00\x80", 4), "//4AgA=="},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.out;
    const std::vector<uint8_t> high = {0xff, 0xfe, 0x00};
    EXPECT_EQ(encode(high), "//4A");
}

// Every byte value survives the round trip, whatever its place in a group.
TEST(Base64, EveryByteValueRoundTrips) {
    auto decode = [](const std::string& s) {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::vector<uint8_t> out;
        uint32_t acc = 0;
        int bits = 0;
        for (char c : s) {
            if (c == '=') break;
            acc = (acc << 6) | static_cast<uint32_t>(alphabet.find(c));
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<uint8_t>(acc >> bits));
            }
        }
        return out;
    };
    for (size_t shift = 0; shift < 3; ++shift) {
        std::vector<uint8_t> all(shift, 'x');
        for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
        EXPECT_EQ(decode(encode(all)), all) << shift;
    }
}

}  // namespace
