#include "runner/mcp_tools.h"

namespace agentry::runner {
namespace {

// "png" of "image/png", "svg" of "image/svg+xml".
std::string extension(const std::string& mime) {
  std::string sub = mime.substr(mime.find('/') + 1);
  return sub.substr(0, sub.find('+'));
}

class McpToolAdapter final : public tools::Tool {
 public:
  McpToolAdapter(McpManager& manager, McpTool tool)
      : manager_(manager), tool_(std::move(tool)), name_(mcp_tool_name(tool_.server, tool_.name)) {}
  std::string name() const override { return name_; }
  // A tool server's tool can do anything its server can: each tool asks, and "always" approves
  // that tool only.
  std::string kind() const override { return "mcp"; }
  std::expected<std::vector<tools::PermissionNeed>, std::string> permissions(const json& input,
                                                                            const tools::ToolContext&) const override {
    return std::vector<tools::PermissionNeed>{{.kind = "mcp",
                                               .patterns = {name_},
                                               .always = {name_},
                                               .metadata = {{"server", tool_.server}, {"tool", tool_.name}, {"input", input}}}};
  }
  std::string description() const override {
    const auto current = find();
    return current.description.empty() ? "Tool " + tool_.name + " of the tool server " + tool_.server
                                       : current.description;
  }
  json parameters() const override {
    json schema = find().input_schema;
    if (!schema.is_object()) schema = json{{"type", "object"}};
    if (!schema.contains("type")) schema["type"] = "object";
    return schema;
  }
  std::expected<tools::ToolResult, std::string> execute(const json& input, const tools::ToolContext&) const override {
    auto answer = manager_.call(tool_.server, tool_.name, input);
    if (!answer) return std::unexpected(*answer.error().c_str() ? answer.error() : "The tool failed");
    tools::ToolResult result;
    result.title = tool_.server + ": " + tool_.name;
    result.output = std::move(answer->text);
    // Pictures travel as the part's files; the model sees them where it accepts images.
    for (size_t i = 0; i < answer->images.size(); ++i) {
      const auto& image = answer->images[i];
      result.attachments.push_back({{"type", "file"},
                                    {"mime", image.mime},
                                    {"filename", tool_.name + "-" + std::to_string(i + 1) + "." + extension(image.mime)},
                                    {"url", "data:" + image.mime + ";base64," + image.base64}});
    }
    if (result.output.empty() && !answer->images.empty())
      result.output = "The tool returned " + std::to_string(answer->images.size()) +
                      (answer->images.size() == 1 ? " image." : " images.");
    return result;
  }

 private:
  McpTool find() const {
    for (auto& t : manager_.tools())
      if (t.server == tool_.server && t.name == tool_.name) return t;
    return tool_;
  }

  McpManager& manager_;
  McpTool tool_;
  std::string name_;
};

}  // namespace

std::shared_ptr<const tools::Tool> make_mcp_tool(McpManager& manager, McpTool tool) {
  return std::make_shared<McpToolAdapter>(manager, std::move(tool));
}

}  // namespace agentry::runner
