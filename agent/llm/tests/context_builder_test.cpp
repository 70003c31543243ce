/*
 * Checks how stored messages and their parts become the body of a chat-completions request. Each
 * test builds a small history, converts it with a particular model description and compares the
 * resulting messages by position, the system prompt being at index 0. One stored assistant message
 * can turn into several request messages, as its tool results follow it separately, so the
 * expected sizes are part of what is tested. No connection is involved.
 */
#include "agentry/llm/context_builder.h"

#include <gtest/gtest.h>

using agentry::llm::build_chat_request;
using agentry::llm::History;
using agentry::llm::MessageWithParts;
using agentry::llm::ModelInfo;
using nlohmann::json;

namespace {

// Takes the messages by value so that each can be moved into its own shared, read-only entry, the
// form that History holds.
History shared(std::vector<MessageWithParts> messages) {
  History out;
  for (auto& m : messages) out.push_back(std::make_shared<const MessageWithParts>(std::move(m)));
  return out;
}

// The state decides what the model is told: completed carries an output, error carries a message,
// and pending has neither.
json tool_part(const std::string& call, json state) {
  return {{"type", "tool"}, {"callID", call}, {"tool", "read"}, {"state", std::move(state)}};
}

}  // namespace

TEST(ContextBuilder, EveryToolCallGetsItsResultAndEmptyStepsAreLeftOut) {
  ModelInfo model{.model_id = "m"};
  const History history = shared({
      {{{"role", "user"}}, {{{"type", "text"}, {"text", "hi"}}, {{"type", "text"}, {"text", "hidden"}, {"ignored", true}}}},
      {{{"role", "assistant"}},
       {{{"type", "step-start"}},
        {{"type", "reasoning"}, {"text", "think"}},
        {{"type", "text"}, {"text", "Let me look."}},
        tool_part("c1", {{"status", "completed"}, {"input", {{"filePath", "a"}}}, {"output", "content"}}),
        tool_part("c2", {{"status", "error"}, {"input", json::object()}, {"error", "File not found"}}),
        tool_part("c3", {{"status", "pending"}, {"input", json::object()}, {"raw", "{\"filePath\":"}})}},
      // An aborted step that produced nothing.
      {{{"role", "assistant"}, {"error", {{"name", "MessageAbortedError"}}}}, {{{"type", "step-start"}}}},
  });
  json body = build_chat_request(model, "SYSTEM", history, {}, std::nullopt);
  const json& m = body["messages"];
  // System, user and assistant make three, and the three tool results make six. The aborted step
  // adds nothing, as an assistant message without content or calls would be of no use to the
  // model.
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0], json({{"role", "system"}, {"content", "SYSTEM"}}));
  // The part marked as ignored is left out, so only "hi" remains.
  EXPECT_EQ(m[1], json({{"role", "user"}, {"content", "hi"}}));
  EXPECT_EQ(m[2]["content"], "Let me look.");
  // The history does contain reasoning, but this model description does not ask for it to be sent
  // back.
  EXPECT_FALSE(m[2].contains("reasoning_content"));
  ASSERT_EQ(m[2]["tool_calls"].size(), 3u);
  // The arguments travel as serialized JSON text, not as a nested object.
  EXPECT_EQ(m[2]["tool_calls"][0]["function"]["arguments"], R"({"filePath":"a"})");
  EXPECT_EQ(m[3], json({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "content"}}));
  EXPECT_EQ(m[4]["content"], "Error: File not found");
  // The third call never finished, yet it still needs an answer: OpenAI-compatible services
  // generally reject a history in which a tool call has no matching result.
  EXPECT_EQ(m[5]["tool_call_id"], "c3");
  EXPECT_NE(m[5]["content"].get<std::string>().find("interrupted"), std::string::npos);
  EXPECT_FALSE(body.contains("tools"));
}

TEST(ContextBuilder, ModelOptionsVariantsAndReasoningEcho) {
  // Output limit 0 stands for an unknown limit here; the request below then asks for 8192 tokens.
  // The body options are merged in whichever variant is chosen, while a variant's own options need
  // its name.
  ModelInfo model{.model_id = "Pro/zai-org/GLM-5", .output_limit = 0, .send_reasoning = true,
                  .body_options = {{"temperature", 0.2}},
                  .variants = {{"high", {{"reasoning_effort", "high"}}}}};
  const History history = shared({
      {{{"role", "user"}}, {{{"type", "text"}, {"text", "q"}}}},
      {{{"role", "assistant"}}, {{{"type", "reasoning"}, {"text", "because"}}, {{"type", "text"}, {"text", "a"}}}},
  });
  json body = build_chat_request(model, "S", history, {}, std::string("high"));
  EXPECT_EQ(body["model"], "Pro/zai-org/GLM-5");
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["reasoning_effort"], "high");
  EXPECT_EQ(body["max_tokens"], 8192);
  EXPECT_EQ(body["messages"][2]["reasoning_content"], "because");
  // A variant name that the model does not define is ignored and raises no error.
  EXPECT_FALSE(build_chat_request(model, "S", history, {}, std::string("none")).contains("reasoning_effort"));
}

TEST(ContextBuilder, ImagesFromToolsReachOnlyModelsThatSeeThem) {
  const json image = {{"type", "file"}, {"mime", "image/png"}, {"filename", "shot.png"}, {"url", "data:image/png;base64,AAAA"}};
  const History history = shared({
      {{{"role", "user"}}, {{{"type", "text"}, {"text", "look"}}}},
      {{{"role", "assistant"}},
       {tool_part("c1", {{"status", "completed"}, {"input", {{"filePath", "shot.png"}}}, {"output", "Image read successfully"},
                         {"attachments", {image}}})}},
  });
  json seeing = build_chat_request(ModelInfo{.model_id = "m", .accepts_images = true}, "S", history, {}, std::nullopt);
  // The fifth message is an extra user message after the tool result. It carries the picture as
  // the second item of its content, since tool messages are commonly limited to text.
  ASSERT_EQ(seeing["messages"].size(), 5u);
  EXPECT_EQ(seeing["messages"][4]["role"], "user");
  EXPECT_EQ(seeing["messages"][4]["content"][1]["image_url"]["url"], "data:image/png;base64,AAAA");

  json blind = build_chat_request(ModelInfo{.model_id = "m"}, "S", history, {}, std::nullopt);
  ASSERT_EQ(blind["messages"].size(), 4u);
  // The tool result itself tells the model why no picture follows, so it does not go on as if it
  // had seen one.
  EXPECT_NE(blind["messages"][3]["content"].get<std::string>().find("does not accept images"), std::string::npos);
  // Searching the whole serialized body shows that the image data did not slip in anywhere else.
  EXPECT_EQ(blind.dump().find("base64"), std::string::npos);
}
