#pragma once

// How the web view's network session treats proxies. Loopback addresses always bypass any
// proxy: with proxies named in the environment the session gets them explicitly together with the
// loopback names (and the NO_PROXY entries) as hosts to ignore; otherwise it follows the system.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zentil::framework {

struct ProxyPlan {
  bool custom = false;                            // false: the system's settings
  std::string default_proxy;                      // empty: direct unless a scheme has one
  std::map<std::string, std::string> by_scheme;   // "http", "https"
  std::vector<std::string> ignore_hosts;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

ProxyPlan plan_proxy(const EnvLookup& lookup);

}  // namespace zentil::framework
