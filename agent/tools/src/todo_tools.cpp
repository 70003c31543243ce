// todowrite and todoread: the session's to-do list, kept by the server.

#include <set>

#include "agentry/tools/acting_tools.h"
#include "tool_support.h"

namespace agentry::tools {
using nlohmann::json;

namespace {

std::string count_title(const json& todos) {
  size_t open = 0;
  for (const auto& t : todos)
    if (t.value("status", "") != "completed" && t.value("status", "") != "cancelled") ++open;
  return std::to_string(open) + " todos";
}

// Built once and shared by later calls. "id" is left out of the required list because execute
// makes one up when it is absent. The two enums must stay in step with the sets execute checks
// against.
const json& todo_schema() {
  static const json schema = {
      {"type", "array"},
      {"items",
       {{"type", "object"},
        {"properties",
         {{"id", {{"type", "string"}}},
          {"content", {{"type", "string"}, {"description", "What to do, briefly"}}},
          {"status", {{"type", "string"}, {"enum", {"pending", "in_progress", "completed", "cancelled"}}}},
          {"priority", {{"type", "string"}, {"enum", {"high", "medium", "low"}}}}}},
        {"required", json::array({"content", "status", "priority"})}}}};
  return schema;
}

class TodoWriteTool final : public Tool {
 public:
  std::string name() const override { return "todowrite"; }
  std::string kind() const override { return "todowrite"; }
  std::string description() const override {
    return "Replaces the session's to-do list. Use it to plan work of several steps and to show progress: keep one "
           "item in_progress at a time and mark items completed as soon as they are done.";
  }
  json parameters() const override {
    return {{"type", "object"}, {"properties", {{"todos", todo_schema()}}}, {"required", json::array({"todos"})}};
  }
  // Builds a fresh, normalised list from the input and hands it over in one write_todos call after
  // the last item has passed. An error in any item returns before that call, so the stored list is
  // never half replaced. An empty list is valid and clears the to-do list.
  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    auto it = input.find("todos");
    if (it == input.end() || !it->is_array()) return std::unexpected("The 'todos' parameter must be a list");
    if (it->size() > 500) return std::unexpected("Too many todos (at most 500)");
    static const std::set<std::string> statuses{"pending", "in_progress", "completed", "cancelled"};
    static const std::set<std::string> priorities{"high", "medium", "low"};
    json todos = json::array();
    std::set<std::string> ids;
    size_t n = 0;
    for (const auto& item : *it) {
      // Counted from 1, for the error messages and as the fallback id.
      ++n;
      if (!item.is_object() || !item.contains("content") || !item["content"].is_string())
        return std::unexpected("Todo " + std::to_string(n) + " needs a 'content' string");
      // A missing status or priority gets a default here, although the schema asks for both.
      const std::string status = item.value("status", "pending");
      const std::string priority = item.value("priority", "medium");
      if (!statuses.contains(status)) return std::unexpected("Todo " + std::to_string(n) + " has an unknown status: " + status);
      if (!priorities.contains(priority))
        return std::unexpected("Todo " + std::to_string(n) + " has an unknown priority: " + priority);
      std::string id = item.contains("id") && item["id"].is_string() ? item["id"].get<std::string>() : "";
      // Ids must be unique within the list. A missing, empty or repeated id becomes the item's
      // position, and underscores are added while that is taken too: if the first item has id "2"
      // and the second has none, the second tries "2" and ends up as "2_".
      if (id.empty() || ids.contains(id)) id = std::to_string(n);
      while (ids.contains(id)) id += "_";
      ids.insert(id);
      todos.push_back({{"id", id}, {"content", item["content"]}, {"status", status}, {"priority", priority}});
    }
    if (!ctx.write_todos) return std::unexpected("This session keeps no to-do list");
    ctx.write_todos(todos);
    return ToolResult{.title = count_title(todos), .output = todos.dump(2), .metadata = {{"todos", todos}}};
  }
};

class TodoReadTool final : public Tool {
 public:
  std::string name() const override { return "todoread"; }
  std::string kind() const override { return "todoread"; }
  std::string description() const override { return "Reads the session's to-do list."; }
  json parameters() const override { return {{"type", "object"}, {"properties", json::object()}}; }
  std::expected<ToolResult, std::string> execute(const json&, const ToolContext& ctx) const override {
    // A session without a reader, or one that returns something other than an array, reads as an
    // empty list rather than an error.
    json todos = ctx.read_todos ? ctx.read_todos() : json::array();
    if (!todos.is_array()) todos = json::array();
    return ToolResult{.title = count_title(todos), .output = todos.dump(2), .metadata = {{"todos", todos}}};
  }
};

}  // namespace

std::shared_ptr<const Tool> make_todowrite_tool() { return std::make_shared<TodoWriteTool>(); }
std::shared_ptr<const Tool> make_todoread_tool() { return std::make_shared<TodoReadTool>(); }

}  // namespace agentry::tools
