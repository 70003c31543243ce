#include "runner/command_prompt.h"

#include <algorithm>
#include <cctype>

#include "runner/loop_adapters.h"

namespace agentry::runner {

std::vector<std::string> split_arguments(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool in_word = false;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      else current += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (in_word) out.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(std::move(current));
  return out;
}

std::string expand_template(const std::string& text, const std::string& arguments) {
  const auto args = split_arguments(arguments);
  std::string out;
  bool placeholder = false;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '$' && text.compare(i + 1, 9, "ARGUMENTS") == 0) {
      out += arguments;
      placeholder = true;
      i += 10;
      continue;
    }
    if (text[i] == '$' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        text[i + 1] != '0') {
      size_t end = i + 1;
      size_t n = 0;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) && n < 100000)
        n = n * 10 + static_cast<size_t>(text[end++] - '0');
      if (n <= args.size()) out += args[n - 1];
      placeholder = true;
      i = end;
      continue;
    }
    out += text[i++];
  }
  if (!placeholder && !arguments.empty()) {
    if (!out.empty() && out.back() != '\n') out += "\n\n";
    out += arguments;
  }
  return out;
}

namespace {

std::optional<std::string> string_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

json prompt_arguments(const McpPrompt& prompt, const std::string& text) {
  json out = json::object();
  const auto& declared = prompt.arguments;
  if (declared.empty()) return out;
  if (declared.size() == 1) {
    out[declared[0].name] = text;
    return out;
  }
  const auto words = split_arguments(text);
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& name = declared[std::min(i, declared.size() - 1)].name;
    if (out.contains(name)) out[name] = out[name].get<std::string>() + " " + words[i];
    else out[name] = words[i];
  }
  return out;
}

Outcome<json> command_prompt(const Snapshot& snapshot, const json& body, McpManager* servers) {
  const auto name = string_field(body, "command");
  if (!name || name->empty()) return std::unexpected(bad_request("'command' must be a command name"));
  if (body.contains("arguments") && !body["arguments"].is_string() && !body["arguments"].is_null())
    return std::unexpected(bad_request("'arguments' must be a string"));
  const std::string arguments = string_field(body, "arguments").value_or("");
  if (body.contains("model") && !body["model"].is_string() && !body["model"].is_null())
    return std::unexpected(bad_request("'model' must be \"provider/model\" text"));
  if (body.contains("parts") && !body["parts"].is_array())
    return std::unexpected(bad_request("'parts' must be a list"));

  const json* command = nullptr;
  if (snapshot.commands.is_array())
    for (const auto& c : snapshot.commands)
      if (c.is_object() && c.value("name", "") == *name) {
        command = &c;
        break;
      }
  // A tool server's prompt, under a name no command or skill has.
  json mcp_command;
  std::string text;
  if (!command && servers)
    for (const auto& prompt : servers->prompts())
      if (mcp_command_name(prompt.server, prompt.name) == *name) {
        auto got = servers->get_prompt(prompt.server, prompt.name, prompt_arguments(prompt, arguments));
        if (!got) return std::unexpected(bad_request("The prompt " + *name + " failed: " + got.error()));
        text = std::move(*got);
        mcp_command = {{"name", *name}, {"source", "mcp"}};
        command = &mcp_command;
        break;
      }
  if (!command) return std::unexpected(not_found("Command not found: " + *name));

  if (command->value("source", "") == "mcp") {
    // Expanded by the server.
  } else if (command->value("source", "") == "skill") {
    const Skill* skill = nullptr;
    for (const auto& s : snapshot.skills)
      if (s.name == *name) skill = &s;
    if (!skill) return std::unexpected(not_found("Command not found: " + *name));
    text = skill->body;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    text += "\n\nSkill folder: " + skill->location.string();
    if (!arguments.empty()) text += "\n\n" + arguments;
  } else {
    text = expand_template(string_field(*command, "template").value_or(""), arguments);
  }

  json prompt = json::object();
  json parts = json::array({{{"type", "text"}, {"text", text}}});
  const bool subtask = command->value("subtask", false) && command->value("source", "") != "skill";
  if (subtask) {
    // Run by a sub-agent: the main agent hands the text over through the task tool.
    const std::string agent = string_field(*command, "agent").value_or("general");
    parts.push_back({{"type", "subtask"}, {"prompt", text}, {"description", command->value("description", *name)},
                     {"agent", agent}, {"command", *name}});
    parts.push_back({{"type", "text"}, {"synthetic", true},
                     {"text", "Use the task tool with subagent_type `" + agent +
                                  "` and the request above as its prompt, then report what it found."}});
  }
  if (body.contains("parts"))
    for (const auto& p : body["parts"]) parts.push_back(p);
  prompt["parts"] = std::move(parts);
  if (auto agent = string_field(*command, "agent"); agent && !subtask) prompt["agent"] = *agent;
  else if (auto requested = string_field(body, "agent")) prompt["agent"] = *requested;
  auto model_text = string_field(*command, "model");
  if (!model_text) model_text = string_field(body, "model");
  if (model_text && !model_text->empty()) {
    const auto ref = split_model_ref(*model_text);
    if (!ref) return std::unexpected(bad_request("Model must be \"provider/model\": " + *model_text));
    prompt["model"] = {{"providerID", ref->first}, {"modelID", ref->second}};
  }
  for (const char* key : {"variant", "messageID"})
    if (body.contains(key)) prompt[key] = body[key];
  return prompt;
}

}  // namespace agentry::runner
