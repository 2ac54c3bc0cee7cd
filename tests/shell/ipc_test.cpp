// The page's messages as the shell reads them.
#include "shell/ipc.hpp"

#include <gtest/gtest.h>

using namespace quorvala;
using namespace quorvala::shell;

TEST(Message, ParsesInvocationsAndAnswersBadPayloadsWithAText) {
    auto m = parse_message("{\"id\":7,\"cmd\":\"save_settings\",\"kind\":\"json\"}\n{\"json\":\"{}\"}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, IncomingMessage::Kind::Invoke);
    EXPECT_EQ(m->id, 7u);
    EXPECT_EQ(m->command, "save_settings");
    ASSERT_TRUE(m->payload);
    EXPECT_EQ((*m->payload)["json"], "{}");
    EXPECT_FALSE(m->error);

    // A payload that is not an object still reaches the dispatcher, which
    // answers it with the missing-key text.
    m = parse_message("{\"id\":1,\"cmd\":\"kill_bee\",\"kind\":\"json\"}\n[1,2]");
    ASSERT_TRUE(m && m->payload);
    EXPECT_TRUE(m->payload->is_array());
    // No body is an empty argument object.
    m = parse_message("{\"id\":1,\"cmd\":\"list_bees\",\"kind\":\"json\"}");
    ASSERT_TRUE(m && m->payload);
    EXPECT_TRUE(m->payload->is_object());

    m = parse_message("{\"id\":9,\"cmd\":\"write_pty\",\"kind\":\"bytes\"}\nAAEC");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->payload);
    EXPECT_FALSE(m->error);

    m = parse_message("{\"id\":4,\"kind\":\"channel\"}\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, IncomingMessage::Kind::Channel);
    EXPECT_EQ(m->id, 4u);

    struct Bad {
        std::string raw;
        const char* error;
    } bad[] = {
        {"{\"id\":2,\"cmd\":\"x\",\"kind\":\"json\"}\n{\"a\":", "invalid args for command `x`: the payload is not valid JSON"},
        {"{\"id\":2,\"cmd\":\"x\",\"kind\":\"json\"}\n{} {}", "not valid JSON"},
        {"{\"id\":2,\"cmd\":\"x\",\"kind\":\"json\"}\n" + std::string(kMaxPayloadBytes + 1, ' '),
         "is larger than the limit of 67108864 bytes"},
        {"{\"id\":2,\"cmd\":\"x\",\"kind\":\"yaml\"}\na: 1", "unknown payload kind"},
    };
    for (const auto& b : bad) {
        auto r = parse_message(b.raw);
        ASSERT_TRUE(r) << b.error;
        EXPECT_EQ(r->id, 2u);
        ASSERT_TRUE(r->error) << b.error;
        EXPECT_NE(r->error->find(b.error), std::string::npos) << *r->error;
    }
    // Without a usable header there is nobody to answer.
    for (const char* raw : {"", "garbage", "{\"cmd\":\"x\",\"kind\":\"json\"}\n{}", "{\"id\":-1,\"cmd\":\"x\",\"kind\":\"json\"}",
                            "{\"id\":1,\"kind\":\"json\"}\n{}", "[1]\n{}"})
        EXPECT_FALSE(parse_message(raw)) << raw;
}

TEST(Message, TheHeaderIsReadFirstAndTheBodyLater) {
    // The window's thread reads only the header; a body that does not parse
    // is found out later, off that thread, and answered with its text.
    auto m = parse_header("{\"id\":3,\"cmd\":\"write_pty\",\"kind\":\"json\"}\n{\"beeId\":");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 3u);
    EXPECT_EQ(m->command, "write_pty");
    EXPECT_FALSE(m->payload);
    EXPECT_FALSE(m->error);
    EXPECT_EQ(m->body(), "{\"beeId\":");
    parse_payload(*m);
    ASSERT_TRUE(m->error);
    EXPECT_NE(m->error->find("the payload is not valid JSON"), std::string::npos);
    EXPECT_TRUE(m->raw.empty());

    m = parse_header("{\"id\":4,\"kind\":\"close\"}\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, IncomingMessage::Kind::CloseChannel);
    EXPECT_EQ(m->id, 4u);
    // A header that never ends within its limit (64 KiB) is refused without
    // reading on, whether a body follows or not; one of just that size is read.
    const std::string opening = "{\"id\":5,\"cmd\":\"x\",\"kind\":\"json\"";
    EXPECT_FALSE(parse_header(opening + std::string(70 * 1024, ' ') + "}\n{}"));
    EXPECT_FALSE(parse_header(opening + std::string(70 * 1024, ' ') + "}"));
    const std::string longest = opening + std::string(64 * 1024 - opening.size() - 1, ' ') + "}";
    m = parse_header(longest + "\n{}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 5u);
    EXPECT_EQ(m->body(), "{}");
}
