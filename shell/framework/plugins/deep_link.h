#pragma once

// Deep links: the application claims the URL schemes named in the "deep-link" plugin settings
// ({"desktop": {"schemes": [...]}}). A start whose only argument is such a URL makes it the
// current link; in a running instance it is also sent to the page as "deep-link://new-url".

#include "framework/app.h"
#include "framework/plugin.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentil::framework::plugins {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

struct DeepLinkState {
  std::vector<std::string> schemes;
  std::mutex mutex;
  std::vector<std::string> current;
};

// The URL when `args` (program first) holds exactly one argument and it is a URL of one of
// `schemes` (compared without regard to case).
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

// Makes a link among `args` current and emits it to the page. False when there is none.
bool handle_deep_link_args(const AppHandle& app, const std::vector<std::string>& args);

class DeepLinkPlugin : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
  void setup(AppHandle& app) override;
};

}  // namespace zentil::framework::plugins
