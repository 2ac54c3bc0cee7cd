// Runs commands through a command table as the page does: by name, with the
// arguments as JSON text, against a recording shell.
#pragma once

#include "core/dispatcher.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvala::test {

struct CommandTable {
    Dispatcher d;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();

    Answer call(const std::string& cmd, const std::string& payload) {
        Json p = Json::parse(payload);
        auto a = d.dispatch(Invocation{cmd, &p, app.get(), app});
        EXPECT_TRUE(a.has_value()) << cmd;
        return a.value_or(Answer{});
    }
    // The answer's value; a failure is reported.
    Json ok(const std::string& cmd, const std::string& payload) {
        Answer a = call(cmd, payload);
        EXPECT_TRUE(a.ok) << cmd << " " << payload << ": " << a.json;
        return a.ok ? Json::parse(a.json) : Json();
    }
    // The rejection text, unquoted; a success is reported.
    std::string error(const std::string& cmd, const std::string& payload) {
        Answer a = call(cmd, payload);
        EXPECT_FALSE(a.ok) << cmd << " " << payload;
        return Json::parse(a.json).get<std::string>();
    }
};

}  // namespace quorvala::test
