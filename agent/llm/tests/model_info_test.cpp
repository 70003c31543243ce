/*
 * Checks how model_info_from_records merges a provider record, a model record and an API key into
 * one flat description of a model. Both calls build on the same provider; the second adds a key to
 * its options and pairs it with a model that has prices and request options.
 */
#include <gtest/gtest.h>

#include "agentry/llm/session_interfaces.h"

using agentry::llm::model_info_from_records;
using nlohmann::json;

TEST(LlmModelInfo, ReadFromProviderAndModelRecords) {
  const json provider = {{"id", "zentil-backend"},
                         {"name", "Zentil"},
                         {"options", {{"baseURL", "https://gw.example/v1"}, {"headers", {{"X-Client", "desktop"}}}}},
                         {"models", json::object()}};
  const json kimi = {{"id", "Pro/moonshotai/Kimi-K2.5"},
                     {"name", "Kimi-K2.5"},
                     {"modalities", {{"input", {"text", "image"}}, {"output", {"text"}}}},
                     {"limit", {{"context", 200000}, {"output", 16384}}}};
  auto info = model_info_from_records(provider, kimi, "sk-1");
  EXPECT_EQ(info.provider_id, "zentil-backend");
  EXPECT_EQ(info.model_id, "Pro/moonshotai/Kimi-K2.5");
  EXPECT_EQ(info.endpoint.base_url, "https://gw.example/v1");
  EXPECT_EQ(info.endpoint.api_key, "sk-1");
  EXPECT_EQ(info.endpoint.headers, (std::vector<std::pair<std::string, std::string>>{{"X-Client", "desktop"}}));
  EXPECT_TRUE(info.accepts_images);
  EXPECT_EQ(info.context_limit, 200000);
  EXPECT_EQ(info.output_limit, 16384);
  // The first model has no cost record, and its input price then reads as 0.
  EXPECT_EQ(info.cost_input, 0);

  const json minimax = {{"id", "MiniMax/MiniMax-M2.7"}, {"name", "MiniMax-M2.7"},
                        {"limit", {{"context", 200000}, {"output", 16384}}},
                        {"cost", {{"input", 0.3}, {"output", 1.2}, {"cache", {{"read", 0.03}}}}},
                        {"options", {{"think_tags", true}, {"temperature", 1}}}};
  json keyed = provider;
  keyed["options"]["apiKey"] = "sk-config";
  // With an empty key argument, the key comes from the provider's options.apiKey.
  auto m = model_info_from_records(keyed, minimax, "");
  // This model lists no modalities, which counts as not taking images.
  EXPECT_FALSE(m.accepts_images);
  EXPECT_EQ(m.endpoint.api_key, "sk-config");
  EXPECT_TRUE(m.think_tags);
  // think_tags is taken out into its own field, so only temperature stays among the body options.
  EXPECT_EQ(m.body_options, json({{"temperature", 1}}));
  EXPECT_DOUBLE_EQ(m.cost_output, 1.2);
  EXPECT_DOUBLE_EQ(m.cost_cache_read, 0.03);
}
