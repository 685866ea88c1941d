/*
 * Pins down the set of built-in tools as the model sees it: names, permissions, parameter schemas
 * and the exact JSON text of some definitions. The fixture fills a registry through register_all,
 * and the results are compared with a table written out by hand. Adding, renaming or reclassifying
 * a tool therefore means changing the table and the counts of 16 as well. Further tests cover
 * lookup by name, the stop on a duplicate name and the registry inside a fresh AppState.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <set>

#include "config/types/app_config.hpp"
#include "memory/types.hpp"
#include "runtime/locked.hpp"
#include "support/test_env.hpp"
#include "tools/builtin/register_all.hpp"
#include "tools/builtin/file_ops.hpp"
#include "state/app_state.hpp"

namespace murmo::tools {
namespace {

// The two lists follow different orders. required keeps the order of the schema's array, while
// properties is alphabetical, as the JSON object iterates its keys. For write_file that gives
// path, content against content, path.
struct Expected {
    ToolPermission permission;
    std::vector<std::string> required;
    std::vector<std::string> properties;
};

// Built once on the first call and kept until the program ends, so callers may hold references
// into it.
const std::map<std::string, Expected>& expected_tools() {
    using enum ToolPermission;
    static const std::map<std::string, Expected> table{
        {"run_command", {Dangerous, {"command"}, {"command", "working_dir"}}},
        {"list_directory", {Safe, {"path"}, {"path"}}},
        {"read_file", {Safe, {"path"}, {"path"}}},
        {"write_file", {Dangerous, {"path", "content"}, {"content", "path"}}},
        {"move_path", {Dangerous, {"source", "destination"}, {"destination", "source"}}},
        {"delete_path", {Dangerous, {"path"}, {"path"}}},
        {"open_url", {Safe, {"url"}, {"url"}}},
        {"open_app", {Safe, {"name"}, {"name"}}},
        {"get_clipboard", {Safe, {}, {}}},
        {"set_clipboard", {Safe, {"text"}, {"text"}}},
        {"web_search", {Safe, {"query"}, {"max_results", "query"}}},
        {"web_fetch", {Safe, {"url"}, {"url"}}},
        {"memory_set_core", {Safe, {"content"}, {"content"}}},
        {"memory_save", {Safe, {"category", "title", "content"}, {"category", "content", "title"}}},
        {"memory_recall", {Safe, {"id"}, {"id"}}},
        {"memory_forget", {Safe, {"id"}, {"id"}}},
    };
    return table;
}

class RegistryTest : public ::testing::Test {
protected:
    // The memory and configuration handed over are default-built, and the data folder is a
    // temporary one, so nothing depends on the user's own settings.
    RegistryTest() {
        builtin::register_all(registry, std::make_shared<runtime::Locked<memory::MemoryStore>>(), data.path(),
                              std::make_shared<runtime::Locked<config::AppConfig>>());
    }
    test::TempDir data;
    ToolRegistry registry;
};

TEST_F(RegistryTest, ListsTheSixteenToolsWithTheirPermissionsAndParameters) {
    auto definitions = registry.definitions();
    // Together with the unique insert and the table lookup below, this count proves that the two
    // sets of names are equal: 16 different names, each found in a table of 16.
    ASSERT_EQ(definitions.size(), 16u);
    std::set<std::string> seen;
    for (const auto& definition : definitions) {
        const auto& name = definition.function.name;
        SCOPED_TRACE(name);
        // Must stop the test here, because at() below would throw for an unknown name.
        ASSERT_TRUE(expected_tools().contains(name));
        EXPECT_TRUE(seen.insert(name).second);
        const auto& expected = expected_tools().at(name);
        EXPECT_EQ(registry.get(name)->permission(), expected.permission);
        EXPECT_EQ(definition.type, "function");
        EXPECT_FALSE(definition.function.description.empty());
        const auto& parameters = definition.function.parameters;
        EXPECT_EQ(parameters.at("type"), "object");
        std::vector<std::string> properties;
        for (const auto& [key, property] : parameters.at("properties").items()) {
            properties.push_back(key);
            EXPECT_TRUE(property.contains("type"));
            EXPECT_TRUE(property.contains("description"));
        }
        // Compares the order as well as the names, so the expected list has to be alphabetical.
        EXPECT_EQ(properties, expected.properties);
        // A tool without required parameters, here get_clipboard, leaves the key out instead of
        // giving an empty array.
        if (expected.required.empty()) {
            EXPECT_FALSE(parameters.contains("required"));
        } else {
            EXPECT_EQ(parameters.at("required").get<std::vector<std::string>>(), expected.required);
        }
    }
}

TEST_F(RegistryTest, DefinitionIsWrittenTypeThenFunction) {
    // The outer object is not alphabetical: "type" comes before "function" and "name" before
    // "description". Inside parameters the keys are sorted. A text comparison is needed to see
    // this, since comparing parsed objects could hide the order.
    auto json = to_json(registry.get("read_file")->definition()).dump();
    EXPECT_EQ(json,
              R"({"type":"function","function":{"name":"read_file","description":"Read the text content of a file. )"
              R"(Limited to 100KB to avoid excessive output.","parameters":{"properties":{"path":{"description":)"
              R"("Absolute path to the file","type":"string"}},"required":["path"],"type":"object"}}})");
    // The raw strings use the delimiter j because the text contains a closing bracket followed by
    // a quote, after "max: 10", which would end a plain raw string early.
    EXPECT_EQ(registry.get("web_search")->parameters_schema().dump(),
              R"j({"properties":{"max_results":{"default":5,"description":"Maximum number of results (default: 5, )j"
              R"j(max: 10)","type":"integer"},"query":{"description":"The search query","type":"string"}},)j"
              R"j("required":["query"],"type":"object"})j");
    EXPECT_EQ(registry.get("memory_save")->parameters_schema().at("properties").at("category").dump(),
              R"({"description":"Memory category","enum":["episode","fact","reference"],"type":"string"})");
}

TEST_F(RegistryTest, GetMatchesTheExactNameOnly) {
    EXPECT_EQ(registry.get("read_file")->name(), "read_file");
    // A miss gives a null pointer, so callers must test the result before using it. Case and
    // trailing spaces count, and nothing is trimmed.
    EXPECT_EQ(registry.get("Read_file"), nullptr);
    EXPECT_EQ(registry.get("read_file "), nullptr);
    EXPECT_EQ(registry.get(""), nullptr);
    EXPECT_EQ(ToolRegistry().get("read_file"), nullptr);
}

TEST(RegistryDeathTest, DuplicateNameStopsTheProgram) {
    // This style starts the test binary afresh for the child process instead of going on from a
    // fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, so the core limit of zero does not affect the other
    // tests. The two tools are separate objects with the same name, so it is the name that
    // clashes. The text at the end is matched against the child's error output.
    EXPECT_DEATH(
        {
            // An expected death leaves no core file for the test run's crash report.
            const rlimit no_core{};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ToolRegistry registry;
            registry.register_tool(std::make_shared<builtin::file_ops::ReadFile>());
            registry.register_tool(std::make_shared<builtin::file_ops::ReadFile>());
        },
        "duplicate tool registration: read_file");
}

}  // namespace
}  // namespace murmo::tools

namespace murmo::tools {
namespace {

// Creation gets a data folder but must leave it empty: a file written at this point, even one
// holding defaults, would fail the last check. The memory is compared through copy(), which takes
// the store out of its lock as a plain value.
TEST(AppStateTools, ANewStateHoldsTheSixteenToolsAndAnEmptyMemoryWithoutTouchingDisk) {
    test::TempDir data;
    auto state = state::AppState::create(config::AppConfig{}, data.path());
    EXPECT_EQ(state->tool_registry->size(), 16u);
    EXPECT_EQ(state->memory_store->copy(), memory::MemoryStore{});
    EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

}  // namespace
}  // namespace murmo::tools
