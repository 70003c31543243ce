// bash: one shell command in the working directory, in a process group of its own. Timeout and
// abort kill the whole group (SIGKILL, so a child that ignores SIGTERM goes too).

#include <chrono>
#include <mutex>

#include "agentry/tools/acting_tools.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/sandbox.h"
#include "bash_paths.h"
#include "core/bash_command.h"
#include "core/git_safety.h"
#include "core/permission_rules.h"
#include "tool_support.h"
#include "zentil/common/process.h"
#include "zentil/common/utf8.h"

namespace agentry::tools {
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A call without a timeout gets 120,000 ms. One that asks for 900,000 ms gets 600,000, because
// parse lowers it without an error.
constexpr long long kDefaultTimeoutMs = 120'000;
constexpr long long kMaxTimeoutMs = 600'000;
// The wait loop in execute wakes about every 50 ms, so a live update goes out on the first wake-up
// at or after 250 ms, and only if new output has come.
constexpr auto kLiveInterval = std::chrono::milliseconds(250);
constexpr size_t kLiveTail = 8 * 1024;
// Added to the output only of contained runs, so that the model can tell a failed write or
// connection caused by the sandbox from a fault in the command.
constexpr const char* kContainedNote =
    "This command ran without asking the user, so it ran read-only and offline: files could be written only in a "
    "private /tmp that is gone now, the network was unreachable, and the user's home (but for this folder) and "
    "private folders were hidden. A command that must write or connect is asked for and runs once the user approves";

// Output kept head and tail: the first half of the cap, and a rolling tail of the rest.
class CappedOutput {
 public:
  // With a cap of 100, half_ is 50: the first 50 bytes stay in head_ for good and whatever follows
  // goes through tail_.
  explicit CappedOutput(size_t cap) : half_(cap / 2) {}
  void add(std::string_view bytes) {
    total_ += bytes.size();
    if (head_.size() < half_) {
      const size_t take = std::min(half_ - head_.size(), bytes.size());
      head_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
    }
    // Only the bytes that head_ had no room for get here, so head_ followed by tail_ keeps the
    // order of arrival.
    tail_.append(bytes);
    // The tail may grow well past half_ before it is cut back to its last half_ bytes. Cutting on
    // each small piece would move the whole buffer every time. With half_ at 50, the cut comes
    // once the tail passes 4196 bytes.
    if (tail_.size() > 2 * half_ + 4096) tail_.erase(0, tail_.size() - half_);
  }
  size_t total() const { return total_; }
  std::string text() const {
    if (head_.size() + tail_.size() <= 2 * half_) return zentil::utf8::from_lossy(head_ + tail_);
    const std::string tail = tail_.substr(tail_.size() - half_);
    // total_ also counts bytes already erased from tail_, so the difference covers them too. With
    // a cap of 100 and 500 bytes added, head_ has 50, the tail is cut to 50 and 400 are reported
    // as left out.
    const size_t dropped = total_ - head_.size() - tail.size();
    return zentil::utf8::from_lossy(head_) + "\n\n... (" + std::to_string(dropped) + " bytes of output left out; " +
           std::to_string(total_) + " in all) ...\n\n" + zentil::utf8::from_lossy(tail);
  }
  // The last bytes, for the live view.
  std::string tail(size_t n) const {
    // Head and tail are joined first, since early on all the output still sits in head_ and tail_
    // is empty.
    const std::string all = head_.size() + tail_.size() <= n ? head_ + tail_ : (head_ + tail_).substr(head_.size() + tail_.size() - n);
    return zentil::utf8::from_lossy(all);
  }

 private:
  size_t half_;
  size_t total_ = 0;
  std::string head_, tail_;
};

// Both permissions and execute start from parse, so the command the user is asked about passes the
// same checks as the one that runs. The class has no fields: everything about a run lives in the
// locals of execute, and runs share nothing through the tool object.
class BashTool final : public Tool {
 public:
  std::string name() const override { return "bash"; }
  std::string kind() const override { return "bash"; }
  std::string description() const override {
    return "Runs a shell command (/bin/sh -c) in the working directory and returns its output (standard output and "
           "error together, the first and last 15,000 characters when longer) and exit code. timeout is in "
           "milliseconds: 120000 by default, at most 600000; the command and everything it started are stopped then.";
  }
  json parameters() const override {
    // The schema gives the lower limit of timeout, which parse enforces with an error, but not the
    // upper one, which parse applies by lowering the value.
    return {{"type", "object"},
            {"properties",
             {{"command", {{"type", "string"}, {"description", "The command to run"}}},
              {"description", {{"type", "string"}, {"description", "What the command does, in 5–10 words"}}},
              {"timeout", {{"type", "integer"}, {"minimum", 1}, {"description", "Time limit in milliseconds"}}}}},
            {"required", json::array({"command"})}};
  }

  struct Args {
    std::string command, description;
    long long timeout = kDefaultTimeoutMs;
  };

  // The three readers share one error string, which is checked before any value is used. An
  // argument of the wrong type is thus reported as such and not as a missing one.
  static std::expected<Args, std::string> parse(const json& input) {
    std::string error;
    auto command = detail::string_arg(input, "command", error);
    auto description = detail::string_arg(input, "description", error);
    auto timeout = detail::int_arg(input, "timeout", error);
    if (!error.empty()) return std::unexpected(error);
    if (!command || command->empty()) return std::unexpected("The 'command' parameter is required");
    // The command reaches /bin/sh as a C string, which ends at the first NUL: the shell would run
    // less than the text shown to the user.
    if (command->find('\0') != std::string::npos) return std::unexpected("The command must not contain NUL bytes");
    if (command->size() > 100'000) return std::unexpected("The command is too long (over 100,000 characters)");
    if (timeout && *timeout < 1) return std::unexpected("'timeout' must be a positive number of milliseconds");
    return Args{*command, description.value_or(""), std::min(timeout.value_or(kDefaultTimeoutMs), kMaxTimeoutMs)};
  }

  std::expected<std::vector<PermissionNeed>, std::string> permissions(const json& input,
                                                                     const ToolContext& ctx) const override {
    auto args = parse(input);
    if (!args) return std::unexpected(args.error());
    // Requests for outside folders come first in the list and the command itself last. Both kinds
    // are returned together, so one call can need several permissions.
    auto outside = bash_paths::outside_paths(args->command, ctx);
    auto needs = std::move(outside.needs);
    PermissionNeed run{.kind = "bash",
                       .patterns = {args->command},
                       .always = {permission::always_pattern(args->command)},
                       .metadata = {{"command", args->command}, {"description", args->description}}};
    // Paths left unchecked (a glob over too much, too many folders): the command as a whole asks.
    if (!outside.complete) {
      run.read_only_list = false;
      run.metadata["outsideUnchecked"] = true;
    }
    // A git read runs without asking only while the repository names no program for git to run.
    if (bash::runs_read_only_git(args->command)) {
      // The settings are read from the repository at ctx.directory for each request, because an
      // earlier command or edit may have changed them.
      const auto settings = git::program_settings(ctx.directory);
      if (!settings.empty()) {
        run.read_only_list = false;
        run.metadata["gitSettings"] = settings;
      }
    }
    needs.push_back(std::move(run));
    return needs;
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    auto args = parse(input);
    if (!args) return std::unexpected(args.error());
    // The mutex guards output and fresh, which the output callback changes while this function
    // reads them. All three are declared before child, so they are destroyed after it; the
    // callback holds references to them.
    std::mutex mutex;
    CappedOutput output(kBashOutputCap);
    bool fresh = false;
    zentil::process::SpawnOptions spawn{
        .program = "/bin/sh", .args = {"-c", args->command}, .cwd = ctx.directory, .ledger = ctx.processes};
    if (ctx.contained) {
      // Allowed without an answer: it runs where it cannot write, connect or read a secret,
      // whatever its words turn out to mean.
      auto contained = sandbox::contain(std::move(spawn), {.workdir = ctx.directory, .readable = ctx.external_folders});
      // A sandbox that cannot be set up ends the call. Going on with the plain spawn options would
      // run, without limits, a command nobody was asked about.
      if (!contained) return std::unexpected("Cannot run the command in the sandbox: " + contained.error());
      spawn = std::move(*contained);
    }
    auto child = zentil::process::spawn(spawn, [&](zentil::process::Stream, std::string_view piece) {
      std::lock_guard lock(mutex);
      output.add(piece);
      fresh = true;
    });
    if (!child) return std::unexpected("Cannot run the command: " + child.error());
    (*child)->close_stdin();

    const auto start = Clock::now();
    // Measured on the steady clock from just after the spawn, so a change of the system time
    // neither shortens nor extends the limit.
    const auto limit = std::chrono::milliseconds(args->timeout);
    auto last_live = start;
    std::optional<zentil::process::ExitStatus> status;
    bool timed_out = false, aborted = false;
    // Sends the latest output to the live view, if there is a listener and something new has
    // arrived. The tail is copied under the lock and sent after it is released, so a slow listener
    // does not hold up the callback that takes in output.
    auto live = [&] {
      if (!ctx.update_metadata) return;
      std::string tail;
      {
        std::lock_guard lock(mutex);
        if (!fresh) return;
        fresh = false;
        tail = output.tail(kLiveTail);
      }
      ctx.update_metadata({{"output", tail}, {"description", args->description}});
    };
    // The exit status is looked at first, so a command that ends during the last wait counts as
    // finished even if the limit has just passed. Abort comes before the time limit and wins when
    // both hold.
    while (!(status = (*child)->wait_for(std::chrono::milliseconds(50)))) {
      if (ctx.is_aborted()) {
        aborted = true;
        break;
      }
      if (Clock::now() - start >= limit) {
        timed_out = true;
        break;
      }
      if (Clock::now() - last_live >= kLiveInterval) {
        live();
        last_live = Clock::now();
      }
    }
    // No status means the loop was left by abort or timeout. The wait after the kill collects the
    // exit status, so status is set from here on.
    if (!status) {
      (*child)->kill();
      status = (*child)->wait();
    }
    // Jobs left in the background keep the pipes open: give them a moment, then end the group.
    if (!(*child)->wait_output_for(std::chrono::milliseconds(aborted || timed_out ? 200 : 1000))) {
      (*child)->kill();
      (*child)->wait_output_for(std::chrono::milliseconds(500));
    }
    // Checked only after the group has been killed and its output waited for, so an aborted call
    // does not return while the command is still being stopped. The output gathered so far is
    // dropped.
    if (aborted) return std::unexpected("Tool execution aborted");

    std::string text;
    {
      // The lock is still needed: the waits above can run out with the callback still active.
      std::lock_guard lock(mutex);
      text = output.text();
    }
    // A command ended by a signal has no exit code and is reported as null, which keeps it apart
    // from exit code 0.
    json exit = status->code ? json(*status->code) : json(nullptr);
    // The timeout is tested before the signal, since the kill above would otherwise be reported as
    // a signal of unknown cause.
    if (timed_out)
      text += "\n\n(The command ran longer than " + std::to_string(args->timeout) +
              " ms and was stopped with everything it started.)";
    else if (!status->code && status->signal)
      text += "\n\n(The command was ended by signal " + std::to_string(*status->signal) + ".)";
    // Placed between the notes on purpose: a timed-out or signalled command already has text here,
    // while a silent failure reads "(no output)" followed by its exit code.
    if (text.empty()) text = "(no output)";
    if (status->code && *status->code != 0) text += "\n\n(Exit code " + std::to_string(*status->code) + ")";
    ToolResult result{.title = args->description.empty() ? args->command : args->description,
                      .output = text,
                      .metadata = {{"output", text}, {"exit", exit}, {"description", args->description}}};
    if (timed_out) result.metadata["timedOut"] = true;
    if (ctx.contained) {
      // Only the output gets the note. The "output" entry of the metadata was filled before and
      // keeps the command's own text with the notes on how it ended.
      result.output += "\n\n(" + std::string(kContainedNote) + ")";
      result.metadata["sandboxed"] = true;
    }
    return result;
  }
};

}  // namespace

std::shared_ptr<const Tool> make_bash_tool() { return std::make_shared<BashTool>(); }

}  // namespace agentry::tools
