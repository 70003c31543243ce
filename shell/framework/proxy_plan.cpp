/*
 * Turns the proxy variables found through the caller's lookup into a ProxyPlan: first the hosts to
 * bypass, then the fallback proxy, then the per-scheme ones. Values are trimmed but not checked
 * for form. Bypass entries alone do not make the plan custom; only a named proxy does.
 */
#include "framework/proxy_plan.h"

#include <algorithm>

#include "zentil/common/text.h"

namespace zentil::framework {
namespace {

// The order of `names` is the precedence. A variable that is set but blank counts as unset, so the
// next name still gets its turn.
std::string first_set(const EnvLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto v = lookup(name)) {
      std::string t(text::trim(*v));
      if (!t.empty()) return t;
    }
  }
  return {};
}

}  // namespace

ProxyPlan plan_proxy(const EnvLookup& lookup) {
  ProxyPlan plan;
  plan.ignore_hosts = {"127.0.0.1", "localhost", "::1"};
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    auto value = lookup(name);
    if (!value) continue;
    size_t start = 0;
    // For "a, b" (size 4) the pieces are [0,1) and [2,4), then `start` becomes 5 and the loop
    // ends. Empty pieces, as in "a,,b", are dropped.
    while (start <= value->size()) {
      size_t comma = value->find(',', start);
      if (comma == std::string::npos) comma = value->size();
      std::string entry(text::trim(std::string_view(*value).substr(start, comma - start)));
      if (!entry.empty() && std::find(plan.ignore_hosts.begin(), plan.ignore_hosts.end(), entry) ==
                                plan.ignore_hosts.end())
        plan.ignore_hosts.push_back(entry);
      start = comma + 1;
    }
  }
  plan.default_proxy = first_set(lookup, {"all_proxy", "ALL_PROXY"});
  if (auto http = first_set(lookup, {"http_proxy", "HTTP_PROXY"}); !http.empty()) plan.by_scheme["http"] = http;
  if (auto https = first_set(lookup, {"https_proxy", "HTTPS_PROXY"}); !https.empty())
    plan.by_scheme["https"] = https;
  plan.custom = !plan.default_proxy.empty() || !plan.by_scheme.empty();
  return plan;
}

}  // namespace zentil::framework
