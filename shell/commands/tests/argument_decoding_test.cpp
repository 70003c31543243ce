/*
 * Tests how command arguments are taken from a payload and how a wrong one is reported. The take
 * functions prefix each error with the key and command, and the reason for a wrong type contains
 * the text of describe_json_value, which is tested first on its own.
 */
#include "argument_decoding.h"

#include <gtest/gtest.h>

namespace zentil::commands {
namespace {

using nlohmann::json;

// Numbers keep their kind visible: 2.0 does not shrink to 2, and 1e20 has no plus sign. Strings
// are quoted and escaped again, while lists and objects show no content.
TEST(DescribeJsonValue, NamesEachKindAsThePageSeesIt) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json(nullptr), "null"},
      {json(5), "integer `5`"},
      {json(-7), "integer `-7`"},
      {json(true), "boolean `true`"},
      {json(1.5), "floating point `1.5`"},
      {json(2.0), "floating point `2.0`"},
      {json(1e20), "floating point `1e20`"},
      {json("a\"b\n"), "string \"a\\\"b\\n\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_json_value(value), text) << value.dump();
}

TEST(TakeArguments, ErrorsNameKeyCommandAndReason) {
  const Payload bytes = std::vector<std::uint8_t>{1, 2};
  const std::string prefix = "invalid args `platform` for command `start_im_gateway`: ";
  struct Case {
    Payload payload;
    std::string reason;
  };
  // A null payload counts as a missing key, but a key that is present with null is a type error.
  // Bytes have no keys at all and get a reason of their own.
  const std::vector<Case> text_cases = {
      {json::object(), "command start_im_gateway missing required key platform"},
      {json(nullptr), "command start_im_gateway missing required key platform"},
      {json{{"platform", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"platform", nullptr}}, "invalid type: null, expected a string"},
      {bytes, "command start_im_gateway expected a value for key platform but the IPC call used a bytes payload"},
  };
  for (const auto& c : text_cases) {
    auto r = take_text("start_im_gateway", "platform", c.payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), prefix + c.reason);
  }
  // Keys that were not asked for, here x, are ignored.
  EXPECT_EQ(take_text("start_im_gateway", "platform", json{{"platform", "feishu"}, {"x", 1}}).value(), "feishu");
}

TEST(TakeArguments, OptionalTextTreatsMissingAndNullAsNone) {
  EXPECT_EQ(take_optional_text("c", "url", json::object()).value(), std::nullopt);
  EXPECT_EQ(take_optional_text("c", "url", json{{"url", nullptr}}).value(), std::nullopt);
  EXPECT_EQ(take_optional_text("c", "url", json{{"url", "http://x"}}).value(), "http://x");
  // Optional covers absence, not a wrong type.
  EXPECT_EQ(take_optional_text("c", "url", json{{"url", 5}}).error(),
            "invalid args `url` for command `c`: invalid type: integer `5`, expected a string");
  // A bytes payload is an error even when empty; it is not read as a missing key.
  EXPECT_FALSE(take_optional_text("c", "url", std::vector<std::uint8_t>{}));
}

TEST(TakeArguments, ListOfTextsChecksContainerAndElements) {
  const std::string prefix = "invalid args `packages` for command `install_python_packages`: ";
  auto take = [](const json& p) { return take_texts("install_python_packages", "packages", p); };
  // A single text is not wrapped into a list.
  EXPECT_EQ(take(json{{"packages", "numpy"}}).error(), prefix + "invalid type: string \"numpy\", expected a sequence");
  // The first element is fine, so the error is about the second: one bad element refuses the whole
  // list.
  EXPECT_EQ(take(json{{"packages", {"a", 1}}}).error(), prefix + "invalid type: integer `1`, expected a string");
  EXPECT_EQ(take(json::object()).error(),
            prefix + "command install_python_packages missing required key packages");
  EXPECT_EQ(take(json{{"packages", {"numpy", "pandas"}}}).value(), (std::vector<std::string>{"numpy", "pandas"}));
}

}  // namespace
}  // namespace zentil::commands
