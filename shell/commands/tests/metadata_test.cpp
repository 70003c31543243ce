#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "command_list.h"
#include "command_registry.h"
#include "ts_bindings.h"

namespace zentil::commands {
namespace {

TEST(CommandMetadata, DescriptionsFollowTheCommandList) {
  CommandRegistry registry;
  const auto& d = registry.descriptions();
  const auto& list = command_list();
  ASSERT_EQ(d.size(), 26u);
  ASSERT_EQ(list.size(), 26u);
  int async = 0, empty_docs = 0, plain = 0;
  std::map<std::size_t, int> per_length;
  for (std::size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i].name, list[i].name);
    EXPECT_EQ(registry.find(d[i].name), i);
    async += d[i].asynchronous;
    empty_docs += d[i].doc.empty();
    if (!d[i].error) plain++;
    ++per_length[d[i].name.size()];
    EXPECT_FALSE(d[i].deprecated);
  }
  EXPECT_EQ(async, 16);
  EXPECT_EQ(empty_docs, 18);
  EXPECT_EQ(plain, 1);
  EXPECT_FALSE(d.front().error) << "kill_sidecar cannot fail";
  for (const auto& [length, count] : per_length) {
    EXPECT_LE(count, 4) << length;
    EXPECT_TRUE(length >= 11 && length <= 23 && length != 14 && length != 18) << length;
  }
  EXPECT_EQ(d[25].success, TypeRef::u32());
  EXPECT_TRUE(d[2].arguments.empty()) << "ensure_server_ready takes only state";
  ASSERT_EQ(d[5].arguments.size(), 2u);
  EXPECT_EQ(d[5].arguments[0].first, "provider_id");
  EXPECT_EQ(d[4].arguments[0].second, TypeRef::nullable(TypeRef::text()));
  EXPECT_EQ(d[23].doc,
            " Copy bundled demo workspace to user's Documents directory.\n"
            " Returns the absolute path of the created demo folder.\n"
            " Idempotent: skips if the folder already exists.");
}

TEST(CommandMetadata, NamedTypesAreRegisteredOnceInFirstUseOrder) {
  CommandRegistry registry;
  const auto& types = registry.types().all();
  ASSERT_EQ(types.size(), 4u);
  EXPECT_EQ(types[0].name, "ServerReadyData");
  EXPECT_EQ(types[1].name, "PythonStatus");
  EXPECT_EQ(types[1].doc, " Python environment status");
  EXPECT_EQ(types[1].module_path, "zentil_lib::python");
  EXPECT_EQ(types[2].name, "IMGatewayStatus");
  EXPECT_EQ(types[3].name, "PlatformStatus");
  EXPECT_EQ(types[2].fields.size(), 6u);
}

TEST(TsBindings, CommittedFileMatchesTheCommandList) {
  CommandRegistry registry;
  const auto text = render_ts_bindings(registry.descriptions(), registry.types());
  std::ifstream file(ZENTIL_BINDINGS_FILE, std::ios::binary);
  ASSERT_TRUE(file) << ZENTIL_BINDINGS_FILE;
  const std::string committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(committed, text) << "web/src/bridge/commands.ts is stale: rebuild (zentil_gen_bindings) and commit it";

  // Keys are camelCase, commands without arguments send no object, unit is null.
  EXPECT_NE(text.find("updateProviderAuth: (providerId: string, apiKey: string): Promise<null> =>\n"
                      "    invoke<null>(\"update_provider_auth\", { providerId, apiKey }),"),
            std::string::npos);
  EXPECT_NE(text.find("setDefaultServerUrl: (url: string | null): Promise<null>"), std::string::npos);
  EXPECT_NE(text.find("invoke<ServerReadyData>(\"ensure_server_ready\"),"), std::string::npos);
  EXPECT_NE(text.find("installPythonPackages: (packages: string[]): Promise<string>"), std::string::npos);
  EXPECT_NE(text.find("  python_path: string | null\n"), std::string::npos);
}

}  // namespace
}  // namespace zentil::commands
