#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace agentry::tools {

// What a tool may know about the call it serves.
struct ToolContext {
  std::filesystem::path directory;  // the session's directory; tools stay inside it
  std::string session_id;
  std::string message_id;
  std::string call_id;
  const std::atomic<bool>* aborted = nullptr;
  // Publishes interim metadata of a running call (e.g. live output).
  std::function<void(const nlohmann::json& metadata)> update_metadata;
  std::function<void(const std::filesystem::path&)> before_write;

  bool is_aborted() const { return aborted != nullptr && aborted->load(); }
};

struct ToolResult {
  std::string title;
  std::string output;  // what the model reads
  nlohmann::json metadata = nlohmann::json::object();
  // File parts without ids (`type`, `mime`, `url`, `filename`), e.g. an image that was read.
  std::vector<nlohmann::json> attachments;
};

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual nlohmann::json parameters() const = 0;  // JSON schema of the input object
  // The error text is what the model and the page see.
  virtual std::expected<ToolResult, std::string> execute(const nlohmann::json& input, const ToolContext& ctx) const = 0;
};

class ToolRegistry {
 public:
  void add(std::shared_ptr<const Tool> tool);
  const Tool* find(const std::string& name) const;
  // The same tool, owned: a call on a thread of its own may outlive the registry.
  std::shared_ptr<const Tool> shared(const std::string& name) const;
  std::vector<const Tool*> all() const;  // by name

 private:
  std::map<std::string, std::shared_ptr<const Tool>> tools_;
};

// read, list, glob and grep.
ToolRegistry read_only_tools();

}  // namespace agentry::tools
