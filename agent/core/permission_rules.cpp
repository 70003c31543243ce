#include "core/permission_rules.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace agentry::permission {

json default_permission() {
  return {{"read", "allow"},
          {"edit", "ask"},
          {"write", "ask"},
          {"bash",
           {{"*", "ask"},
            {"ls *", "allow"},
            {"cat *", "allow"},
            {"pwd", "allow"},
            {"git status*", "allow"},
            {"git diff*", "allow"},
            {"git log*", "allow"},
            {"rg *", "allow"}}},
          {"webfetch", "allow"},
          {"external_directory", "ask"},
          {"doom_loop", "ask"},
          {"task", "allow"},
          {"skill", "allow"}};
}

Action parse_action(const std::string& text, bool& ok) {
  ok = true;
  if (text == "allow") return Action::Allow;
  if (text == "deny") return Action::Deny;
  ok = text == "ask";
  return Action::Ask;
}

const char* action_name(Action action) {
  switch (action) {
    case Action::Allow: return "allow";
    case Action::Deny: return "deny";
    case Action::Ask: break;
  }
  return "ask";
}

namespace {

std::string canonical_kind(const std::string& kind) { return kind == "write" ? "edit" : kind; }

void set_kind(Ruleset& rules, const std::string& kind, Action action) {
  std::erase_if(rules, [&](const Rule& r) { return r.kind == kind; });
  rules.push_back({kind, "*", action});
}

void set_pattern(Ruleset& rules, const std::string& kind, const std::string& pattern, Action action) {
  std::erase_if(rules, [&](const Rule& r) { return r.kind == kind && r.pattern == pattern; });
  rules.push_back({kind, pattern, action});
}

size_t literal_length(const std::string& pattern) {
  return static_cast<size_t>(std::count_if(pattern.begin(), pattern.end(), [](char c) { return c != '*' && c != '?'; }));
}

bool has_wildcard(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

}  // namespace

void add_source(Ruleset& rules, const json& permission) {
  bool ok = false;
  if (permission.is_string()) {
    const Action action = parse_action(permission.get<std::string>(), ok);
    if (!ok) return;
    rules.clear();
    rules.push_back({"*", "*", action});
    return;
  }
  if (permission.is_array()) {
    for (const auto& rule : permission) {
      if (!rule.is_object() || !rule.contains("permission") || !rule["permission"].is_string()) continue;
      const Action action = parse_action(rule.value("action", ""), ok);
      if (!ok) continue;
      set_pattern(rules, canonical_kind(rule["permission"].get<std::string>()), rule.value("pattern", "*"), action);
    }
    return;
  }
  if (!permission.is_object()) return;
  for (const auto& [raw_kind, value] : permission.items()) {
    const std::string kind = canonical_kind(raw_kind);
    if (value.is_string()) {
      const Action action = parse_action(value.get<std::string>(), ok);
      if (ok) set_kind(rules, kind, action);
    } else if (value.is_object()) {
      for (const auto& [pattern, action_text] : value.items()) {
        if (!action_text.is_string()) continue;
        const Action action = parse_action(action_text.get<std::string>(), ok);
        if (ok) set_pattern(rules, kind, pattern, action);
      }
    }
  }
}

bool wildcard_match(const std::string& pattern, const std::string& value) {
  size_t p = 0, v = 0, star = std::string::npos, mark = 0;
  while (v < value.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == value[v])) {
      ++p, ++v;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = v;
    } else if (star != std::string::npos) {
      p = star + 1;
      v = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool simple_read_command(const std::string& command) {
  // Chaining, pipes, background jobs, redirection, substitution, line breaks.
  if (command.find_first_of(";&|<>`\n\r") != std::string::npos) return false;
  if (command.find("$(") != std::string::npos) return false;
  std::istringstream words(command);
  std::vector<std::string> argv;
  for (std::string w; words >> w;) argv.push_back(w);
  if (argv.empty()) return true;
  auto any_arg = [&](auto pred) { return std::any_of(argv.begin() + 1, argv.end(), pred); };
  const std::string& program = argv[0];
  if (program == "rg")
    return !any_arg([](const std::string& a) { return a == "--pre" || a.starts_with("--pre=") || a.starts_with("--pre-glob"); });
  if (program == "git")
    return !any_arg([](const std::string& a) {
      return a == "--output" || a.starts_with("--output=") || a == "--ext-diff" || a.starts_with("--exec") ||
             a.starts_with("-c") || a == "--config-env";
    });
  if (program == "find")
    return !any_arg([](const std::string& a) {
      static constexpr std::array kActing{"-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0", "-fprintf", "-fls"};
      return std::find(kActing.begin(), kActing.end(), a) != kActing.end();
    });
  return true;
}

std::string command_prefix_pattern(const std::string& command) {
  std::istringstream words(command);
  std::vector<std::string> argv;
  for (std::string w; argv.size() < 2 && words >> w;) argv.push_back(w);
  if (argv.empty()) return "*";
  static constexpr std::array kWithSubcommands{"git", "npm", "pnpm", "yarn", "bun", "cargo", "go", "docker", "kubectl", "pip", "uv"};
  const bool sub = argv.size() == 2 && !argv[1].starts_with("-") &&
                   std::find(kWithSubcommands.begin(), kWithSubcommands.end(), argv[0]) != kWithSubcommands.end();
  return (sub ? argv[0] + " " + argv[1] : argv[0]) + " *";
}

Action evaluate(const Ruleset& rules, const std::string& raw_kind, const std::string& value) {
  const std::string kind = canonical_kind(raw_kind);
  const bool unsafe_command = kind == "bash" && !simple_read_command(value);
  const Rule* best = nullptr;
  size_t best_score = 0;
  bool best_exact_kind = false;
  for (const auto& rule : rules) {
    const bool exact_kind = rule.kind == kind;
    if (!exact_kind && rule.kind != "*") continue;
    if (!wildcard_match(rule.pattern, value)) continue;
    // A prefix rule never allows a compound command; only an allow-everything rule does.
    if (unsafe_command && rule.action == Action::Allow && rule.pattern != "*" && has_wildcard(rule.pattern)) continue;
    const size_t score = literal_length(rule.pattern);
    // A rule for the kind itself outranks one for every kind; then specificity; then order.
    if (!best || exact_kind > best_exact_kind || (exact_kind == best_exact_kind && score >= best_score)) {
      best = &rule;
      best_score = score;
      best_exact_kind = exact_kind;
    }
  }
  return best ? best->action : Action::Ask;
}

bool denied_outright(const Ruleset& rules, const std::string& raw_kind) {
  const std::string kind = canonical_kind(raw_kind);
  bool any = false;
  for (const auto& rule : rules)
    if (rule.kind == kind) {
      if (rule.action != Action::Deny) return false;
      any = true;
    }
  if (any) return true;
  // Only an every-kind rule speaks for it.
  for (const auto& rule : rules)
    if (rule.kind == "*" && rule.pattern == "*") return rule.action == Action::Deny;
  return false;
}

}  // namespace agentry::permission
