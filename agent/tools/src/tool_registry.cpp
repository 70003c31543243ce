/*
 * Keeps the tools by name behind a mutex and builds the two standard sets. all_tools starts from
 * read_only_tools and adds the acting ones, so a tool added to the first set appears in both.
 * Lookups give either a raw pointer, which the registry keeps alive, or a shared one.
 */
#include "agentry/tools/acting_tools.h"
#include "agentry/tools/read_only_tools.h"
#include "agentry/tools/tool.h"

namespace agentry::tools {

// A tool already registered under the same name is replaced; add_new keeps the old one and returns
// false.
void ToolRegistry::add(std::shared_ptr<const Tool> tool) {
  auto name = tool->name();
  std::lock_guard lock(*mutex_);
  tools_[name] = std::move(tool);
}

bool ToolRegistry::add_new(std::shared_ptr<const Tool> tool) {
  auto name = tool->name();
  std::lock_guard lock(*mutex_);
  return tools_.emplace(name, std::move(tool)).second;
}

// The pointer is good only while something still owns the tool; use shared() where add might
// replace it during use.
const Tool* ToolRegistry::find(const std::string& name) const {
  std::lock_guard lock(*mutex_);
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second.get();
}

std::shared_ptr<const Tool> ToolRegistry::shared(const std::string& name) const {
  std::lock_guard lock(*mutex_);
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

std::vector<const Tool*> ToolRegistry::all() const {
  std::vector<const Tool*> out;
  std::lock_guard lock(*mutex_);
  for (const auto& [name, tool] : tools_) out.push_back(tool.get());
  return out;
}

ToolRegistry read_only_tools() {
  ToolRegistry registry;
  registry.add(make_read_tool());
  registry.add(make_list_tool());
  registry.add(make_glob_tool());
  registry.add(make_grep_tool());
  return registry;
}

ToolRegistry all_tools() {
  ToolRegistry registry = read_only_tools();
  // The loop variable is a copy, since list elements are const and could not be moved from.
  for (auto tool : {make_write_tool(), make_edit_tool(), make_apply_patch_tool(), make_bash_tool(), make_todowrite_tool(),
                    make_todoread_tool(), make_question_tool(), make_webfetch_tool()})
    registry.add(std::move(tool));
  return registry;
}

}  // namespace agentry::tools
