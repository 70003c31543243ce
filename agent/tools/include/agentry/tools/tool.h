#pragma once

// What a tool is to the agent loop: a name, a description and an input schema for the model,
// the permissions a call needs, and `execute`. ToolContext lends a call what the server
// offers (folder, to-dos, questions, write journal, abort flag).
// Threads: a call's permissions and execute run on a thread of their own, several calls at
// once; a tool must therefore keep no unguarded state and should return soon after
// `ctx.aborted` is set. The registry may grow while runs read it.
// Errors: a call fails as a value, the text the model and the page see; an exception out of
// execute fails the call as "The tool failed: …".

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <vector>

namespace zentil::process {
class Ledger;
}

namespace agentry::tools {

// What a tool may know about the call it serves.
struct ToolContext {
  std::filesystem::path directory;  // the session's directory; tools stay inside it
  std::string session_id;
  std::string message_id;
  std::string call_id;
  const std::atomic<bool>* aborted = nullptr;
  std::stop_token stop;  // requested when `aborted` is set: wakes a call that waits
  // Publishes interim metadata of a running call (e.g. live output).
  std::function<void(const nlohmann::json& metadata)> update_metadata;
  std::function<void(const std::filesystem::path&)> before_write;
  // The user approved this call's paths outside `directory` (an external_directory request).
  bool external_allowed = false;
  // The folders those approvals named.
  std::vector<std::filesystem::path> external_folders;
  // The call was allowed by no answer or rule of the user's, only by the built-in read-only
  // list: what it runs must run contained (see sandbox.h).
  bool contained = false;
  // The session's to-do list, kept by the server; empty functions: no list.
  std::function<nlohmann::json()> read_todos;
  std::function<void(const nlohmann::json& todos)> write_todos;
  // Asks the user the questions (QuestionRequest.questions) and waits: the answers (one list
  // of labels per question), or the error when the question was dismissed or `stop` was
  // requested.
  std::function<std::expected<nlohmann::json, std::string>(const nlohmann::json& questions, std::stop_token stop)> ask;

  // Ends the run after this step, as a refusal by the user does (a dismissed question).
  std::function<void()> stop_run;
  // Where commands record their process groups, so that a hard kill leaves none behind.
  std::shared_ptr<zentil::process::Ledger> processes;

  bool is_aborted() const { return aborted != nullptr && aborted->load(); }
};

// What a call needs the user (or the configuration) to allow before it runs.
struct PermissionNeed {
  std::string kind;                   // edit, bash, external_directory, …
  std::vector<std::string> patterns;  // what the rules are matched against
  std::vector<std::string> always;    // what an "always" reply approves from now on
  nlohmann::json metadata = nlohmann::json::object();  // shown with the request
  // False when the built-in read-only list must not allow it (a git read in a repository whose
  // own configuration names a program): only the user's rules or answers can.
  bool read_only_list = true;
};

// A file the call changed, announced once the call has completed.
struct FileChange {
  std::filesystem::path file;  // absolute
  std::string event;           // "add", "change" or "unlink"
};

struct ToolResult {
  std::string title;
  std::string output;  // what the model reads
  nlohmann::json metadata = nlohmann::json::object();
  // File parts without ids (`type`, `mime`, `url`, `filename`), e.g. an image that was read.
  std::vector<nlohmann::json> attachments;
  std::vector<FileChange> changes;
};

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual nlohmann::json parameters() const = 0;  // JSON schema of the input object
  // The error text is what the model and the page see.
  virtual std::expected<ToolResult, std::string> execute(const nlohmann::json& input, const ToolContext& ctx) const = 0;
  // The permission kind the configuration names for this tool ("read", "edit", …); a tool
  // whose kind is denied outright is not offered.
  virtual std::string kind() const { return "read"; }
  // What must be allowed before `execute` runs, in order; an error (bad input, no match) fails
  // the call without asking anyone.
  virtual std::expected<std::vector<PermissionNeed>, std::string> permissions(const nlohmann::json& input,
                                                                             const ToolContext& ctx) const {
    (void)input, (void)ctx;
    return std::vector<PermissionNeed>{};
  }
};

// Tools may be added while runs read the registry (tool servers connect at any time); a
// tool, once added, stays for the registry's life.
class ToolRegistry {
 public:
  void add(std::shared_ptr<const Tool> tool);
  // Adds the tool unless one of that name is there already; true when added.
  bool add_new(std::shared_ptr<const Tool> tool);
  const Tool* find(const std::string& name) const;
  // The same tool, owned: a call on a thread of its own may outlive the registry.
  std::shared_ptr<const Tool> shared(const std::string& name) const;
  std::vector<const Tool*> all() const;  // by name

 private:
  std::map<std::string, std::shared_ptr<const Tool>> tools_;
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

// read, list, glob and grep.
ToolRegistry read_only_tools();
// The read-only tools plus write, edit, apply_patch, bash, todowrite, todoread, question and
// webfetch.
ToolRegistry all_tools();

}  // namespace agentry::tools
