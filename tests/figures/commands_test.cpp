// The live figures' command as the page invokes it.
#include "figures/commands.hpp"

#include <gtest/gtest.h>

using namespace quorvala;

namespace {

// Sends JSON payloads through the dispatcher and watches the shared atomic flag: the string
// "false" is refused and leaves the flag true, while real booleans set it and answer null.
TEST(FigureCommands, TokenTrackingSwitch) {
    Dispatcher d;
    auto tracking = std::make_shared<std::atomic<bool>>(true);
    register_figure_commands(d, tracking);
    auto call = [&](const char* payload) {
        Json p = Json::parse(payload);
        return *d.dispatch(Invocation{"set_token_tracking_enabled", &p});
    };
    EXPECT_EQ(call(R"({"enabled":"false"})").ok, false);
    EXPECT_TRUE(tracking->load());
    EXPECT_EQ(call(R"({"enabled":false})").json, "null");
    EXPECT_FALSE(tracking->load());
    EXPECT_EQ(call(R"({"enabled":true})").json, "null");
    EXPECT_TRUE(tracking->load());
}

}  // namespace
