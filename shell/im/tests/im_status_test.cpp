/*
 * Checks how the status record of the messaging platforms is read from JSON text and written back.
 * Accepted bodies are parsed, serialised again and compared as text, so key order and default
 * values are tested along with the parsing. Refused bodies need only come back without a value;
 * the error text is not compared. A last test feeds in files from a JSON conformance directory and
 * expects the same refusal.
 */
#include "im_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using zentil::im::IMGatewayStatus;

namespace {

// Gives each name in kPlatforms the same value. The value is spliced in as raw text, so a caller
// can pass a scalar or malformed JSON as easily as an object. While body holds just the opening
// brace its size is 1 and no comma is written.
std::string six(const std::string& each) {
  std::string body = "{";
  for (std::string_view p : IMGatewayStatus::kPlatforms)
    body += std::string(body.size() > 1 ? "," : "") + "\"" + std::string(p) + "\":" + each;
  return body + "}";
}

// The output for six disconnected platforms: fields absent from the input come back as null, and
// platforms stand in the order of declaration.
const std::string kAllFalse =
    R"({"dingtalk":{"connected":false,"started_at":null,"last_error":null},"feishu":{"connected":false,"started_at":null,"last_error":null},)"
    R"("telegram":{"connected":false,"started_at":null,"last_error":null},"discord":{"connected":false,"started_at":null,"last_error":null},)"
    R"("nim":{"connected":false,"started_at":null,"last_error":null},"weixin":{"connected":false,"started_at":null,"last_error":null}})";

}  // namespace

// The third body lists the platforms in reverse and repeats an unknown key, yet the answer is in
// declaration order without that key. The fourth shows that unknown fields may repeat and that
// names are case-sensitive. The last gives records as arrays, where position replaces the key.
TEST(IMGatewayStatus, AcceptsBothFormsAndWritesDeclarationOrder) {
  struct Case {
    std::string body;
    std::string answer;
  } cases[] = {
      {six(R"({"connected":false})"), kAllFalse},
      {six(R"({"connected":false})") + "\n \t\r", kAllFalse},
      {R"({"weixin":{"connected":true,"started_at":"t1","last_error":""},"nim":{"connected":false},"discord":{"connected":false},)"
       R"("telegram":{"connected":false},"feishu":{"connected":false,"last_error":"q\"\\\n中"},"dingtalk":{"connected":false},)"
       R"("extra":{"connected":"x","deep":[[{}]]},"extra":1})",
       R"({"dingtalk":{"connected":false,"started_at":null,"last_error":null},)"
       R"("feishu":{"connected":false,"started_at":null,"last_error":"q\"\\\n中"},)"
       R"("telegram":{"connected":false,"started_at":null,"last_error":null},"discord":{"connected":false,"started_at":null,"last_error":null},)"
       R"("nim":{"connected":false,"started_at":null,"last_error":null},"weixin":{"connected":true,"started_at":"t1","last_error":""}})"},
      {six(R"({"connected":false,"pid":7,"pid":8,"Connected":true})"), kAllFalse},
      {"[[false,null,null],[false,null,null],[false,null,null],[false,null,null],[false,null,null],[false,null,null]]", kAllFalse},
  };
  for (const auto& c : cases) {
    auto status = IMGatewayStatus::deserialize(c.body);
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(status.has_value()) << c.body << ": " << status.error();
    EXPECT_EQ(zentil::record::to_json(*status).dump(), c.answer) << c.body;
  }
}

// A repeated known key is refused even when both values agree, unlike the repeated unknown keys
// accepted above.
TEST(IMGatewayStatus, RefusesWhatDoesNotReadAsTheRecord) {
  const std::string good = six(R"({"connected":false})");
  // The NUL case passes a length of 1, because a plain literal would end before the NUL and append
  // nothing. The substr case drops the closing brace to add a second "weixin".
  const std::string refused[] = {
      "",
      good + "x",
      good + good,
      "\xEF\xBB\xBF" + good,
      good + std::string("\0", 1),
      R"({"dingtalk":{"connected":false},"feishu":{"connected":false},"telegram":{"connected":false},"discord":{"connected":false},"nim":{"connected":false}})",
      six(R"({"connected":null})"),
      six(R"({"connected":1})"),
      six(R"({"connected":"true"})"),
      six(R"({"Connected":true})"),
      six(R"({"connected":true,"last_error":5})"),
      six(R"({"connected":true,"started_at":null,"started_at":"t"})"),
      six(R"({"connected":true,"connected":true})"),
      six("null"),
      six("false"),
      six(R"("text")"),
      six(R"({"connected":true,"extra":[1,]})"),
      good.substr(0, good.size() - 1) + R"(,"weixin":{"connected":true}})",
      "[[false,null,null],[false,null,null],[false,null,null],[false,null,null],[false,null,null]]",
      "[[false,null],[false,null,null],[false,null,null],[false,null,null],[false,null,null],[false,null,null]]",
      "[[false,null,null],[false,null,null],[false,null,null],[false,null,null],[false,null,null],[false,null,null],]",
      "null",
      "42",
  };
  for (const auto& body : refused) EXPECT_FALSE(IMGatewayStatus::deserialize(body).has_value()) << body;
}

TEST(IMGatewayStatus, ConformanceCasesNeverCrash) {
  for (const auto& entry : std::filesystem::directory_iterator(ZENTIL_JSON_SUITE_DIR)) {
    // Files with the prefix n_ must be refused; others in the directory are passed over.
    if (!entry.path().filename().string().starts_with("n_")) continue;
    // Binary mode keeps line endings and control bytes as they are on disk.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    EXPECT_FALSE(IMGatewayStatus::deserialize(body.str()).has_value()) << entry.path();
  }
}
