#include "agentry/tools/read_only_tools.h"
#include "agentry/tools/tool.h"

namespace agentry::tools {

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

}  // namespace agentry::tools
