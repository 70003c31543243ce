#include "core/event_types.h"

#include <cctype>
#include <set>

namespace agentry {
namespace {

// Names of the page's record types a properties shape uses (capitalised words, minus the
// TypeScript utility types).
void collect_record_types(std::string_view shape, std::set<std::string>& out) {
  static const std::set<std::string, std::less<>> utilities = {"Omit", "Record"};
  std::size_t i = 0;
  while (i < shape.size()) {
    if (shape[i] == '"') {
      i = shape.find('"', i + 1);
      if (i == std::string_view::npos) return;
      ++i;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(shape[i]))) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < shape.size() && std::isalnum(static_cast<unsigned char>(shape[i]))) ++i;
    const auto word = shape.substr(start, i - start);
    if (std::isupper(static_cast<unsigned char>(word[0])) && !utilities.contains(word)) out.emplace(word);
  }
}

}  // namespace

std::string render_event_union() {
  std::set<std::string> records;
  for (const auto& e : event_type_list) collect_record_types(e.properties, records);
  std::string out =
      "// Generated from the server's event list (agent/core/event_types.h) by agentry_gen_events.\n"
      "// Do not edit by hand; refresh it with the build target web_refresh_generated.\n\n"
      "import type {";
  const char* separator = " ";
  for (const auto& r : records) {
    out += separator + r;
    separator = ", ";
  }
  out += " } from \"./types\"\n\n";
  out += "/** Every event the server publishes on its event stream, by type, with its properties. */\n";
  out += "export type AgentEvent =\n";
  for (const auto& e : event_type_list)
    out += "  | { type: \"" + std::string(e.type) + "\"; properties: " + std::string(e.properties) + " }\n";
  out += "\nexport type AgentEventType = AgentEvent[\"type\"]\n\n";
  out += "/** The properties of the events of one type. */\n";
  out += "export type AgentEventProperties<T extends AgentEventType> = Extract<AgentEvent, { type: T }>[\"properties\"]\n";
  out += "\n/** An event as the stream delivers it: one of the union, switched on by its type. */\n";
  out += "export type EventPayload = AgentEvent\n\n";
  out += "/** A stream item: the event and the project directory it concerns (none: the whole server). */\n";
  out += "export interface GlobalEvent {\n  directory?: string\n  payload: EventPayload\n}\n";
  return out;
}

}  // namespace agentry
