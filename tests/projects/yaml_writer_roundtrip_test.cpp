// The page writes yoll.yml as text (ui/src/writers/yamlWriters.ts) and the
// back end reads it with parse_yoll_yaml. The page's unit tests write their
// awkward-value table through the writers into tests/fixtures/yaml-writers/,
// each <case>.yml beside <case>.json holding the values the page meant and the
// order it listed the bees in; here the back end's reader must get exactly
// those values from each file, bees and env names in the file's order.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "projects/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace quorvala;
namespace stdfs = std::filesystem;

namespace {

const stdfs::path kFixtures = stdfs::path(QUORVALA_SOURCE_DIR) / "tests" / "fixtures" / "yaml-writers";

Json normalise(const YollConfig& c) {
    Json bees = Json::object();
    for (const auto& [key, b] : c.bees) {
        Json env = Json::object();
        for (const auto& [k, v] : b.env) env[k] = v;
        bees[key] = Json{
            {"command", b.command},
            {"working_dir", b.working_dir ? Json(*b.working_dir) : Json(nullptr)},
            {"auto_start", b.auto_start},
            {"auto_restart", b.auto_restart},
            {"restart_when_changed", b.restart_when_changed},
            {"env", env},
            {"group", b.group ? Json(*b.group) : Json(nullptr)},
            {"type", b.type},
        };
    }
    return Json{{"name", c.name}, {"icon", c.icon ? Json(*c.icon) : Json(nullptr)}, {"bees", bees}};
}

std::vector<stdfs::path> cases() {
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(kFixtures, ec))
        if (e.path().extension() == ".yml") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(YamlWriterRoundTrip, EveryWrittenFileReadsBackToThePagesValues) {
    const auto files = cases();
    ASSERT_GE(files.size(), 5u) << "no writer fixtures in " << kFixtures;
    for (const auto& yml : files) {
        SCOPED_TRACE(yml.filename().string());
        auto text = fs::read_file(yml);
        ASSERT_TRUE(text);
        stdfs::path json_path = yml;
        json_path.replace_extension(".json");
        auto expected_text = fs::read_file(json_path);
        ASSERT_TRUE(expected_text) << "missing " << json_path;
        auto expected = json::parse(expected_text.value());
        ASSERT_TRUE(expected);

        auto parsed = config::parse_yoll_yaml(text.value());
        ASSERT_TRUE(parsed) << parsed.error();
        const Json got = normalise(parsed.value());
        EXPECT_EQ(got["name"], (*expected)["name"]);
        EXPECT_EQ(got["icon"], (*expected)["icon"]);
        ASSERT_EQ(got["bees"].size(), (*expected)["bees"].size());
        for (const auto& [key, want] : (*expected)["bees"].items()) {
            SCOPED_TRACE("bee " + key);
            ASSERT_TRUE(got["bees"].contains(key)) << "bee key not read back";
            EXPECT_EQ(got["bees"][key], want);
        }
        // Bees and env names come back in the order the page wrote them.
        const OrderedJson in_order = OrderedJson::parse(expected_text.value());
        std::vector<std::string> want_bees, got_bees;
        for (const auto& key : in_order["order"]) want_bees.push_back(key.get<std::string>());
        for (const auto& [key, b] : parsed.value().bees) got_bees.push_back(key);
        EXPECT_EQ(got_bees, want_bees);
        for (const auto& [key, b] : parsed.value().bees) {
            std::vector<std::string> want_env, got_env;
            for (const auto& [name, v] : in_order["bees"][key]["env"].items()) want_env.push_back(name);
            for (const auto& [name, v] : b.env) got_env.push_back(name);
            EXPECT_EQ(got_env, want_env) << "env of " << key;
        }
    }
}

}  // namespace
