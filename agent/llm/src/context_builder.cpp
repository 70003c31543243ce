/*
 * Turns a stored conversation into the JSON body of a streaming chat completion request.
 * build_chat_request puts the system prompt first, converts the user and assistant messages in
 * order, then lays the request's own fields over the model's options. Trimming the history to the
 * latest summary is a separate step, which the caller runs beforehand. No state is kept between
 * calls; apart from the arguments, only the clock, the local time zone and the search for a .git
 * entry shape the result.
 */
#include "agentry/llm/context_builder.h"

#include <chrono>
#include <ctime>
#include <filesystem>

namespace agentry::llm {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Sent as max_tokens when the model's record gives no positive output limit.
constexpr int64_t kDefaultMaxTokens = 8192;

std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Looks in the folder and then in each parent. The error_code overload makes a folder that cannot
// be examined count as having no .git instead of throwing.
bool is_git(const fs::path& dir) {
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / ".git", ec)) return true;
    // The root is its own parent, so an absolute path never becomes empty; without this test the
    // loop would not end.
    if (p == p.parent_path()) break;
  }
  return false;
}

// Returns a plain string unless an image goes along, in which case it returns the array of items.
// An empty string tells build_chat_request that nothing is left to send.
json user_content(const MessageWithParts& m, const ModelInfo& model) {
  json items = json::array();
  bool has_image = false;
  for (const auto& part : m.parts) {
    const auto type = part.value("type", "");
    if (type == "text") {
      if (part.value("ignored", false)) continue;
      items.push_back({{"type", "text"}, {"text", part.value("text", "")}});
    } else if (type == "compaction") {
      // Stands in for the user's side of a compaction, so the summary that replies to it reads as
      // an answer to a question.
      items.push_back({{"type", "text"}, {"text", kCompactionQuestion}});
    } else if (type == "file") {
      const auto url = part.value("url", "");
      if (!url.starts_with("data:")) continue;  // file:// parts travel as their synthetic text
      const auto mime = part.value("mime", "");
      const auto name = part.value("filename", "attachment");
      if (mime.starts_with("image/") && model.accepts_images) {
        items.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
        has_image = true;
      } else if (mime.starts_with("image/")) {
        // The model is told about the missing image so that it can say so rather than answer as if
        // none had been attached.
        items.push_back({{"type", "text"},
                         {"text", "[The user attached the image \"" + name + "\", but the model " + model.name +
                                      " cannot see images, so it was not sent. Tell the user if it matters.]"}});
      } else {
        items.push_back({{"type", "text"},
                         {"text", "[The user attached \"" + name + "\" (" + mime + "), which cannot be passed to the model directly.]"}});
      }
    }
  }
  if (has_image) return items;
  std::string text;
  // Without an image every item is a text item, so "text" is present. Texts "a" and "b" become
  // "a", a blank line, "b".
  for (const auto& item : items) {
    if (!text.empty()) text += "\n\n";
    text += item["text"].get<std::string>();
  }
  return text;
}

// Gives every call some answer: a status other than completed or error, such as one still running,
// reads as interrupted.
std::string tool_result_text(const json& state) {
  const auto status = state.value("status", "");
  if (status == "completed") return state.value("output", "");
  if (status == "error") return "Error: " + state.value("error", "");
  return "Error: the tool call was interrupted before it finished.";
}

// Appends the assistant message, then one tool message per call, then the returned images. The
// chat format wants the tool messages right after the message that made the calls, so results and
// images are collected first and added at the end.
void append_assistant(json& messages, const MessageWithParts& m, const ModelInfo& model) {
  std::string text, reasoning;
  json calls = json::array();
  std::vector<json> results;
  json images = json::array();  // images tools returned, shown to the model after the results
  for (const auto& part : m.parts) {
    const auto type = part.value("type", "");
    if (type == "text") text += part.value("text", "");
    else if (type == "reasoning") reasoning += part.value("text", "");
    else if (type == "tool") {
      const json state = part.value("state", json::object());
      json input = state.value("input", json::object());
      // Prefers the decoded input. When that is empty, as after arguments that did not decode, the
      // model's raw text is sent back, so it sees what it wrote.
      std::string arguments = input.is_object() && !input.empty() ? input.dump() : state.value("raw", std::string("{}"));
      // A raw text stored as an empty string gets past the default above, and an empty string is
      // not valid JSON.
      if (arguments.empty()) arguments = "{}";
      calls.push_back({{"id", part.value("callID", "")},
                       {"type", "function"},
                       {"function", {{"name", part.value("tool", "")}, {"arguments", arguments}}}});
      std::string result = tool_result_text(state);
      for (const auto& file : state.value("attachments", json::array())) {
        // Attachments of other types are left out without a note.
        if (!file.value("mime", "").starts_with("image/")) continue;
        if (model.accepts_images) images.push_back({{"type", "image_url"}, {"image_url", {{"url", file.value("url", "")}}}});
        else result += "\n(The image " + file.value("filename", "") + " cannot be shown: this model does not accept images.)";
      }
      results.push_back({{"role", "tool"}, {"tool_call_id", part.value("callID", "")}, {"content", result}});
    }
  }
  // A message with reasoning alone is dropped too. No results are lost here, since each one is
  // collected together with its call.
  if (text.empty() && calls.empty()) return;
  json msg = {{"role", "assistant"}, {"content", text.empty() ? json(nullptr) : json(text)}};
  if (!calls.empty()) msg["tool_calls"] = calls;
  if (model.send_reasoning && !reasoning.empty()) msg["reasoning_content"] = reasoning;
  messages.push_back(std::move(msg));
  for (auto& r : results) messages.push_back(std::move(r));
  // Tool messages carry text only; images the tools returned follow as a user message.
  if (!images.empty()) {
    images.insert(images.begin(), json{{"type", "text"}, {"text", "Images returned by the tool calls above:"}});
    messages.push_back({{"role", "user"}, {"content", std::move(images)}});
  }
}

}  // namespace

// Takes the place of main_system_prompt in a compaction step.
const char* const kCompactionSystemPrompt =
    "You summarize conversations between a user and an assistant that works on the user's files, so that the "
    "assistant can continue the work from the summary alone.";
// run_model_step adds this as the last user message, after the history to be summarized.
const char* const kCompactionRequest =
    "Write a detailed summary of the conversation above for continuing it. Cover: the user's goals and requests; "
    "decisions made and why; the files read, created or changed (with paths) and what changed in them; the current "
    "state of the work; and the next steps. Be specific and keep facts, names and numbers exact.";
const char* const kCompactionQuestion = "What did we do so far?";

// Walks back to the newest summary that completed without an error and returns the history from
// its parent message on. With u1, a1, u2, s (a summary whose parent is u2), u3, the result is u2,
// s, u3. If the parent is not found, older summaries are tried; with no match the whole history is
// returned.
HistorySpan history_since_summary(HistorySpan history) {
  for (size_t i = history.size(); i-- > 0;) {
    const auto& info = history[i]->info;
    if (info.value("role", "") != "assistant" || !info.value("summary", false) || info.contains("error") ||
        !info["time"].contains("completed"))
      continue;
    const auto parent = info.value("parentID", "");
    for (size_t j = i; j-- > 0;)
      if (history[j]->info.value("id", "") == parent) return history.subspan(j);
  }
  return history;
}

std::string main_system_prompt(const std::string& directory, const std::string& extra) {
  std::string prompt =
      "You are Zentil, a research and office assistant on the user's computer. You help with research, writing, "
      "documents and data, and you can also read and explain code. Reply in the language the user writes in. Be "
      "concise and accurate; say so when you are unsure.\n"
      "Use the tools to look at the user's files instead of guessing: list and glob to find files, grep to search "
      "their contents, read to read them. Tools only reach files inside the working directory.\n\n"
      "<env>\n"
      "Working directory: " + directory + "\n"
      "Is a git repository: " + std::string(is_git(directory) ? "yes" : "no") + "\n"
      "Platform: linux\n"
      "Today's date: " + today() + "\n"
      "</env>";
  if (!extra.empty()) prompt += "\n\n" + extra;
  return prompt;
}

// Options are layered: the model's body_options, then the chosen variant, then the fields set
// here. A variant name the model does not list is ignored.
json build_chat_request(const ModelInfo& model, const std::string& system_prompt, HistorySpan history,
                        const std::vector<const tools::Tool*>& offered_tools,
                        const std::optional<std::string>& variant) {
  json messages = json::array({{{"role", "system"}, {"content", system_prompt}}});
  for (const auto& shared : history) {
    const MessageWithParts& m = *shared;
    const auto role = m.info.value("role", "");
    if (role == "user") {
      json content = user_content(m, model);
      // A message whose parts were all ignored or skipped would otherwise go out as an empty user
      // turn.
      if ((content.is_string() && content.get<std::string>().empty()) || (content.is_array() && content.empty())) continue;
      messages.push_back({{"role", "user"}, {"content", content}});
    } else if (role == "assistant") {
      append_assistant(messages, m, model);
    }
  }
  json body = model.body_options.is_object() ? model.body_options : json::object();
  // The merge covers top-level keys only: a nested object in the variant replaces the whole object
  // of that name.
  if (variant && model.variants.is_object() && model.variants.contains(*variant) && model.variants[*variant].is_object())
    body.update(model.variants[*variant]);
  // Set after the merge, so that options and variants cannot override the fields assigned from
  // here on.
  body["model"] = model.model_id;
  body["messages"] = std::move(messages);
  body["stream"] = true;
  // A streamed answer reports token counts only on request; the step's tokens and cost are
  // computed from them.
  body["stream_options"] = {{"include_usage", true}};
  body["max_tokens"] = model.output_limit > 0 ? model.output_limit : kDefaultMaxTokens;
  // With no tools offered, as in a final step, both fields stay unset, because tool_choice has no
  // meaning without tools.
  if (!offered_tools.empty()) {
    json list = json::array();
    for (const auto* t : offered_tools)
      list.push_back({{"type", "function"},
                      {"function", {{"name", t->name()}, {"description", t->description()}, {"parameters", t->parameters()}}}});
    body["tools"] = std::move(list);
    body["tool_choice"] = "auto";
  }
  return body;
}

}  // namespace agentry::llm
