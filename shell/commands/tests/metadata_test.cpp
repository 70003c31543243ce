/*
 * Compares what is derived from the command declarations with the declarations themselves, and the
 * TypeScript rendered from them with the committed files. The registry's descriptions are matched
 * row by row with command_list(), and its named types are matched with a fresh walk over those
 * descriptions. The paths of the committed files come in as macros. Changing a declaration in a
 * way that alters the rendered text therefore fails here until the generated file is refreshed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "command_list.h"
#include "command_registry.h"
#include "plugin_bindings.h"
#include "ts_bindings.h"

namespace zentil::commands {
namespace {

// Pins the first and last rows of the table at compile time, so adding or moving a row at either
// end needs a change here.
static_assert(native_command_index<"kill_sidecar">() == 0);
static_assert(native_command_index<"preinstall_skills">() == native_command_count - 1);
// The count itself means not found, so a result has to be compared with it before it is used as an
// index.
static_assert(native_command_index<"kill_sidecars">() == native_command_count, "an unknown name finds nothing");

// Every description is the declaration's own, in table order, and the dispatcher finds each
// under its exact name.
TEST(CommandMetadata, DescriptionsAreDerivedFromTheDeclarations) {
  CommandRegistry registry;
  const auto& d = registry.descriptions();
  const auto& list = command_list();
  // Asserted rather than expected, because the loop below uses one index for both lists.
  ASSERT_EQ(d.size(), native_command_count);
  ASSERT_EQ(list.size(), native_command_count);
  // names collects over the whole table, while keys is emptied for each command: two commands may
  // share a key, but two arguments of one command may not.
  std::set<std::string> names, keys;
  for (std::size_t i = 0; i < d.size(); ++i) {
    SCOPED_TRACE(list[i].name);
    EXPECT_EQ(d[i].name, list[i].name);
    EXPECT_TRUE(names.insert(d[i].name).second) << "declared twice";
    // The found position must be this very row, so a lookup that hits a different row fails as
    // well.
    EXPECT_EQ(registry.find(d[i].name), i);
    EXPECT_EQ(d[i].asynchronous, list[i].async);
    EXPECT_EQ(d[i].doc, list[i].doc);
    EXPECT_EQ(d[i].success, list[i].result);
    EXPECT_EQ(d[i].error.has_value(), list[i].fallible);
    // For a command that cannot fail the fallback makes this pass; the check only bites where an
    // error type is present.
    EXPECT_EQ(d[i].error.value_or(TypeRef::text()), TypeRef::text()) << "errors are text";
    EXPECT_FALSE(d[i].deprecated);
    ASSERT_EQ(d[i].arguments.size(), list[i].arguments.size());
    keys.clear();
    for (std::size_t a = 0; a < d[i].arguments.size(); ++a) {
      EXPECT_EQ(d[i].arguments[a].first, list[i].arguments[a].name);
      EXPECT_EQ(d[i].arguments[a].second, list[i].arguments[a].type);
      // Names that differ as declared could still become the same camelCase key, as provider_id
      // becomes providerId, so the converted form is what must be unique.
      EXPECT_TRUE(keys.insert(to_camel_case(d[i].arguments[a].first)).second) << "two arguments send one key";
    }
    // Reads as an implication: a command that takes the state has to be asynchronous.
    EXPECT_TRUE(!list[i].takes_state || list[i].async) << "the state is waited for off the main thread";
  }
  // A few declarations as the page relies on them.
  const auto at = [&](std::string_view name) -> const CommandDescription& { return d[*registry.find(name)]; };
  EXPECT_FALSE(at("kill_sidecar").error) << "kill_sidecar cannot fail";
  EXPECT_TRUE(at("ensure_server_ready").arguments.empty()) << "ensure_server_ready takes only state";
  ASSERT_EQ(at("update_provider_auth").arguments.size(), 2u);
  EXPECT_EQ(at("update_provider_auth").arguments[0].first, "provider_id");
  // The optional text a body receives is described as nullable, so the page may pass null for it.
  EXPECT_EQ(at("set_default_server_url").arguments[0].second, TypeRef::nullable(TypeRef::text()));
  EXPECT_EQ(at("install_python_packages").arguments[0].second, TypeRef::list(TypeRef::text()));
  EXPECT_EQ(at("preinstall_skills").success, TypeRef::u32());
}

// Each named record is registered once, in the order the descriptions first use it (a record's
// field types right after it), with its own description.
TEST(CommandMetadata, NamedTypesAreRegisteredOnceInFirstUseOrder) {
  CommandRegistry registry;
  std::vector<std::string> expected;
  // A std::function rather than auto, because the lambda calls itself by name.
  std::function<void(const TypeRef&)> walk = [&](const TypeRef& t) {
    // Lists and nullables have no name of their own, but the type inside them may be a record that
    // needs registering.
    if (t.inner) walk(*t.inner);
    // Skipping known names keeps the first use only and also ends the walk for a record that
    // refers back to itself.
    if (t.kind != TypeRef::Kind::Named || std::ranges::find(expected, t.name) != expected.end()) return;
    // Added before its fields are walked, which places a record ahead of the records it contains.
    expected.push_back(t.name);
    for (const auto& f : t.definition().fields) walk(f.type);
  };
  for (const auto& c : registry.descriptions()) {
    // Arguments come before the result; swapping the two loops would change the expected order.
    for (const auto& [name, type] : c.arguments) walk(type);
    walk(c.success);
  }
  std::vector<std::string> registered;
  for (const auto& t : registry.types().all()) registered.push_back(t.name);
  // Compares whole sequences, so a duplicate, a gap or a different order all fail.
  EXPECT_EQ(registered, expected);
  EXPECT_NE(std::ranges::find(registered, "PlatformStatus"), registered.end()) << "a field's record is registered too";
  const NamedType* python = registry.types().find("PythonStatus");
  ASSERT_NE(python, nullptr);
  // The leading space belongs to the doc text and is kept as declared.
  EXPECT_EQ(python->doc, " Python environment status");
  // The fields are the struct's own, in its order, with their types.
  std::vector<std::pair<std::string, TypeRef>> fields;
  for (const auto& f : python->fields) fields.emplace_back(f.name, f.type);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, TypeRef>>{
                        {"installed", TypeRef::boolean()},
                        {"python_path", TypeRef::nullable(TypeRef::text())},
                        {"version", TypeRef::nullable(TypeRef::text())},
                        {"uv_available", TypeRef::boolean()}}));
}

TEST(TsBindings, CommittedFileMatchesTheCommandList) {
  CommandRegistry registry;
  const auto text = render_ts_bindings(registry.descriptions(), registry.types());
  // Binary mode prevents newline translation, so the comparison is byte for byte on every
  // platform.
  std::ifstream file(ZENTIL_BINDINGS_FILE, std::ios::binary);
  ASSERT_TRUE(file) << ZENTIL_BINDINGS_FILE;
  // The extra parentheses around the first iterator are needed: without them this line would
  // declare a function.
  const std::string committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(committed, text) << "web/src/bridge/commands.ts differs from the command list: refresh it with "
                               "`cmake --build <build folder> --target web_refresh_generated` and commit it";

  // Keys are camelCase, commands without arguments send no object, unit is null.
  EXPECT_NE(text.find("updateProviderAuth: (providerId: string, apiKey: string): Promise<null> =>\n"
                      "    invoke<null>(\"update_provider_auth\", { providerId, apiKey }),"),
            std::string::npos);
  EXPECT_NE(text.find("setDefaultServerUrl: (url: string | null): Promise<null>"), std::string::npos);
  // The call closes right after the name, so no argument object is sent.
  EXPECT_NE(text.find("invoke<ServerReadyData>(\"ensure_server_ready\"),"), std::string::npos);
  EXPECT_NE(text.find("installPythonPackages: (packages: string[]): Promise<string>"), std::string::npos);
  // Record fields keep their snake_case names, unlike argument keys, because they must match the
  // JSON the registry writes.
  EXPECT_NE(text.find("  python_path: string | null\n"), std::string::npos);
}

TEST(PluginBindings, CommittedFileMatchesTheDeclarations) {
  const auto text = render_plugin_bindings();
  std::ifstream file(ZENTIL_PLUGIN_BINDINGS_FILE, std::ios::binary);
  // Stops here with the path if the file cannot be opened; otherwise the whole rendered text would
  // be reported as a difference.
  ASSERT_TRUE(file) << ZENTIL_PLUGIN_BINDINGS_FILE;
  const std::string committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(committed, text) << "web/src/bridge/plugin-commands.ts differs from the plugin declarations: refresh it "
                                "with `cmake --build <build folder> --target web_refresh_generated` and commit it";

  // Only what the page calls is listed, under its wire name; a command without arguments takes none.
  EXPECT_NE(text.find("  \"plugin:dialog|open\": { args: { options?: OpenDialogOptions }; result: string | string[] | null }\n"),
            std::string::npos);
  // args is undefined rather than an empty object, matching what the native commands get below.
  EXPECT_NE(text.find("  \"plugin:process|restart\": { args: undefined; result: null }\n"), std::string::npos);
  EXPECT_EQ(text.find("plugin:menu|"), std::string::npos);
  EXPECT_EQ(text.find("plugin:window|unmaximize"), std::string::npos);
}

// The same rendered text also has entries keyed by the commands' own snake_case names, next to the
// camelCase functions checked above.
TEST(TsBindings, NativeCommandsAreListedByNameWithTheirArguments) {
  CommandRegistry registry;
  const auto text = render_ts_bindings(registry.descriptions(), registry.types());
  EXPECT_NE(text.find("  kill_sidecar: { args: undefined; result: null }\n"), std::string::npos);
  // Only the command name stays in snake_case; the argument keys are still camelCase.
  EXPECT_NE(text.find("  update_provider_auth: { args: { providerId: string; apiKey: string }; result: null }\n"),
            std::string::npos);
  EXPECT_NE(text.find("  check_python_status: { args: undefined; result: PythonStatus }\n"), std::string::npos);
}

}  // namespace
}  // namespace zentil::commands
