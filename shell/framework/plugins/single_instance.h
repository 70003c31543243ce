#pragma once

// One running instance per user. The first start listens on a per-user Unix socket; a later
// start hands its argument list and working directory to it and ends with status 0 before it
// opens a window or starts anything. The running instance passes the arguments to the deep-link
// plugin, then to the callback, on the main thread. Only connections of the same user count.

#include "framework/app.h"
#include "framework/plugin.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zentil::framework::plugins {

using SecondInstanceCallback =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

// $XDG_RUNTIME_DIR/<identifier>.sock, else /tmp/<identifier>-<uid>.sock.
std::filesystem::path single_instance_socket_path(const std::string& identifier);

// Handed between the two processes: {"args": [...], "cwd": "..."}.
std::string encode_handover(const std::vector<std::string>& args, const std::string& cwd);
bool decode_handover(const std::string& text, std::vector<std::string>& args, std::string& cwd);

// Registered as managed state by the first instance.
class SingleInstanceState {
 public:
  virtual ~SingleInstanceState() = default;
  // Stops listening and removes the socket, so that a relaunch becomes the first instance.
  virtual void release() = 0;
};

// How long a connecting start may take to send its hand-over before it is cut off.
inline constexpr std::chrono::milliseconds kHandoverLimit{5000};

class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback, std::chrono::milliseconds handover_limit = kHandoverLimit)
      : callback_(std::move(callback)), handover_limit_(handover_limit) {}
  std::string name() const override { return "single-instance"; }
  void setup(AppHandle& app) override;

 private:
  SecondInstanceCallback callback_;
  std::chrono::milliseconds handover_limit_;
};

}  // namespace zentil::framework::plugins
