// The objects start-up shares: bees see the MCP server they can reach.
#include "app/shared_objects.hpp"
#include "support/fake_app.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

using namespace quorvala;

namespace {

// What a bee started now sees as QUORVALA_PORT ("-" when unset).
std::string port_seen_by_a_bee(const SharedObjects& shared, const std::string& id) {
    auto app = std::make_shared<test::FakeApp>();
    BeeConfig c;
    c.command = "printf '%s' \"${QUORVALA_PORT--}\"";
    auto r = shared.processes->spawn_bee_headless(id, id, c, app);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    EXPECT_TRUE(test::wait_until([&] {
        auto s = shared.processes->get_bee_status(id);
        return s.ok() && s.value().status != BeeStatus::Running;
    }));
    auto out = shared.processes->read_output(id, std::nullopt);
    return out.ok() ? std::string(out.value().begin(), out.value().end()) : std::string();
}

TEST(SharedObjects, BeesGetTheRunningServersPort) {
    ::unsetenv("QUORVALA_PORT");
    SharedObjects shared;
    // Before the server has bound there is no port to give.
    EXPECT_EQ(port_seen_by_a_bee(shared, "early"), "-");
    // Read at each spawn: the port the server bound, chosen by the system.
    shared.port->store(40123);
    EXPECT_EQ(port_seen_by_a_bee(shared, "bound"), "40123");
    shared.port->store(40124);
    EXPECT_EQ(port_seen_by_a_bee(shared, "rebound"), "40124");
    shared.processes->kill_all_and_wait();
}

}  // namespace
