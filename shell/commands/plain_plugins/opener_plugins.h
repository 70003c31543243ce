#pragma once

// "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir" and "plugin:shell|open": hand
// addresses to the system's default handler and show files in the file manager. Only http,
// https, mailto and tel addresses are opened; revealing shows the containing folder and never
// opens the item itself.

#include <memory>
#include <string>
#include <vector>

#include "../command_group.h"

namespace zentil::commands {

// How the desktop opens things; the framework supplies one on the system's own services.
class DesktopLauncher {
 public:
  virtual ~DesktopLauncher() = default;
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Shows the items (file:// URIs) selected in the file manager; fails when no file manager
  // offers that, and the caller then opens the folder instead.
  virtual std::expected<void, std::string> show_items(const std::vector<std::string>& file_uris) = 0;
};

// Runs "xdg-open URI" (no shell involved); showing items is not offered.
class XdgOpenLauncher : public DesktopLauncher {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override;
  std::expected<void, std::string> show_items(const std::vector<std::string>&) override {
    return std::unexpected(std::string("no file manager interface"));
  }
};

// "file://" URI of an absolute path, each byte outside the unreserved set percent-encoded.
std::string file_uri(const std::string& absolute_path);

class OpenerPlugin : public DeclaredCommandGroup<"opener"> {
 public:
  explicit OpenerPlugin(std::shared_ptr<DesktopLauncher> launcher);

 private:
  CommandResult open_url(const PluginCall& call) const;
  CommandResult reveal_item_in_dir(const PluginCall& call) const;

  std::shared_ptr<DesktopLauncher> launcher_;
};

class ShellPlugin : public DeclaredCommandGroup<"shell"> {
 public:
  explicit ShellPlugin(std::shared_ptr<DesktopLauncher> launcher);

 private:
  CommandResult open(const PluginCall& call) const;

  std::shared_ptr<DesktopLauncher> launcher_;
};

}  // namespace zentil::commands
