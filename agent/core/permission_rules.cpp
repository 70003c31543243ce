/*
 * Turns permission settings into ordered rule lists and judges one value of one kind against them.
 * add_source folds a settings source into a list, best_match picks the most specific rule for a
 * value, and evaluate adds the handling of bash commands made of several parts. decide runs
 * evaluate over the trusted, project and approval lists and combines the results, a deny from
 * either of the first two being final. Both add_source and evaluate treat "write" as "edit", so
 * the two share one set of rules.
 */
#include "core/permission_rules.h"

#include <algorithm>

#include "core/bash_command.h"

namespace agentry::permission {

json default_permission() {
  // edit and write carry the same action because add_source folds them into one kind, where the
  // later entry replaces the earlier.
  return {{"read", "allow"},
          {"edit", "ask"},
          {"write", "ask"},
          {"bash", {{"*", "ask"}, {kReadOnly, "allow"}}},
          {"webfetch", "ask"},
          {"mcp", "ask"},
          {"memory", "ask"},
          {"external_directory", "ask"},
          {"doom_loop", "ask"},
          {"task", "allow"},
          {"skill", "allow"}};
}

// Unknown text gives Ask with ok set to false; add_source then drops the entry instead of storing
// that Ask.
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
  // A plain action drops all earlier patterns of the kind, so a later "ask" for bash also removes
  // an inherited read-only allow.
  std::erase_if(rules, [&](const Rule& r) { return r.kind == kind; });
  rules.push_back({kind, "*", action});
}

void set_pattern(Ruleset& rules, const std::string& kind, const std::string& pattern, Action action) {
  // Erased and appended again instead of changed in place: the rule moves to the end of the list,
  // where it wins ties in consider.
  std::erase_if(rules, [&](const Rule& r) { return r.kind == kind && r.pattern == pattern; });
  rules.push_back({kind, pattern, action});
}

// Characters that are not wildcards, each escaped one counted once.
size_t literal_length(const std::string& pattern) {
  // "git *" counts 4, and "a\*b" counts 3.
  size_t n = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      ++i, ++n;
    } else if (pattern[i] != '*' && pattern[i] != '?') {
      ++n;
    }
  }
  return n;
}

bool has_wildcard(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') ++i;
    else if (pattern[i] == '*' || pattern[i] == '?') return true;
  }
  return false;
}

bool escapable(char c) { return c == '*' || c == '?' || c == '\\'; }

// The rule pointer refers into the list given to best_match, so a Match is valid only while that
// list lives unchanged.
struct Match {
  const Rule* rule = nullptr;
  size_t score = 0;  // twice the literal length; the read-only list scores 1, between "*" and any other
  bool exact_kind = false;
  bool literal = false;  // a pattern without wildcards: an exact approval of this very value
};

// An exact kind beats "*" whatever the scores. Otherwise the higher score wins, and on a tie the
// later rule. For "git push", "git *" scores 8 and "git push*" scores 16, so the second decides.
void consider(Match& best, const Rule& rule, bool exact_kind, size_t score, bool literal) {
  if (!best.rule || exact_kind > best.exact_kind || (exact_kind == best.exact_kind && score >= best.score))
    best = {&rule, score, exact_kind, literal};
}

// The best rule for one value; for bash, `command` is its reading (null when it has none).
Match best_match(const Ruleset& rules, const std::string& kind, const std::string& value,
                 const bash::SimpleCommand* command, bool read_only_list) {
  Match best;
  const bool bash_kind = kind == "bash";
  for (const auto& rule : rules) {
    const bool exact_kind = rule.kind == kind;
    if (!exact_kind && rule.kind != "*") continue;
    // This pattern is a marker for the read-only list, so it is never compared with the command's
    // text.
    if (bash_kind && rule.pattern == kReadOnly) {
      if (read_only_list && command && bash::read_only(*command)) consider(best, rule, exact_kind, 1, false);
      continue;
    }
    if (!wildcard_match(rule.pattern, value)) continue;
    const bool wild = has_wildcard(rule.pattern);
    // A wildcard allow rule (other than allow-everything) never allows a bash command it
    // cannot read, nor one whose options run programs or write files.
    if (bash_kind && rule.action == Action::Allow && wild && rule.pattern != "*" &&
        (!command || bash::runs_or_writes(*command)))
      continue;
    consider(best, rule, exact_kind, 2 * literal_length(rule.pattern), !wild);
  }
  return best;
}

Action action_of(const Match& m, Action fallback) { return m.rule ? m.rule->action : fallback; }

}  // namespace

void add_source(Ruleset& rules, const json& permission) {
  bool ok = false;
  if (permission.is_string()) {
    const Action action = parse_action(permission.get<std::string>(), ok);
    if (!ok) return;
    // One action for everything discards what earlier sources said, so the order of add_source
    // calls matters.
    rules.clear();
    rules.push_back({"*", "*", action});
    return;
  }
  if (permission.is_array()) {
    for (const auto& rule : permission) {
      if (!rule.is_object() || !rule.contains("permission") || !rule["permission"].is_string()) continue;
      const Action action = parse_action(rule.value("action", ""), ok);
      if (!ok) continue;
      // A "*" entry in this form replaces only the kind's "*" rule; a plain string in the object
      // form drops all its patterns.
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

Ruleset tightening_only(const json& permission) {
  Ruleset rules;
  add_source(rules, permission);
  // An allow is removed even where it was an exception: bash with "*" denied and "ls" allowed
  // keeps only the deny.
  std::erase_if(rules, [](const Rule& r) { return r.action == Action::Allow; });
  return rules;
}

// The whole value must match. Only the latest star is remembered: on a mismatch it takes one more
// character and matching restarts behind it. For "a*c" on "abcc" the star first takes "b", leaving
// a "c" over, then "bc", and the match succeeds.
bool wildcard_match(const std::string& pattern, const std::string& value) {
  size_t p = 0, v = 0, star = std::string::npos, mark = 0;
  while (v < value.size()) {
    // A backslash before any character that is not escapable is matched as itself.
    if (p < pattern.size() && pattern[p] == '\\' && p + 1 < pattern.size() && escapable(pattern[p + 1])) {
      if (pattern[p + 1] == value[v]) {
        p += 2, ++v;
        continue;
      }
    } else if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == value[v]))) {
      ++p, ++v;
      continue;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = v;
      continue;
    }
    if (star == std::string::npos) return false;
    p = star + 1;
    v = ++mark;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string escape_pattern(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (escapable(c)) out += '\\';
    out += c;
  }
  return out;
}

// Escaping leaves no wildcards, so the rule counts as literal and evaluate can apply it to a
// command of several parts.
std::string always_pattern(const std::string& command) { return escape_pattern(command); }

Action evaluate(const Ruleset& rules, const std::string& raw_kind, const std::string& value, Options options) {
  const std::string kind = canonical_kind(raw_kind);
  if (kind != "bash") return action_of(best_match(rules, kind, value, nullptr, false), options.fallback);
  const auto parts = bash::parse(value);
  const bool single = parts && parts->size() == 1;
  // Text that does not parse or has several parts is passed without a reading, so as a whole it
  // can be allowed only by "*" or a literal rule.
  const Match whole = best_match(rules, kind, value, single ? &parts->front() : nullptr, options.read_only_list);
  if (!parts || single) return action_of(whole, options.fallback);
  // Several parts: refused when any part is, allowed when every part is or when the user
  // approved this very command (or everything).
  bool all_allowed = true;
  for (const auto& part : *parts) {
    const Action a = action_of(best_match(rules, kind, part.text, &part, options.read_only_list), options.fallback);
    if (a == Action::Deny) return Action::Deny;
    all_allowed = all_allowed && a == Action::Allow;
  }
  // A denied part has already ended the call, so an exact approval cannot override it. A literal
  // rule's own action is returned, which may also be Ask or Deny.
  if (whole.rule && (whole.literal || (whole.rule->pattern == "*" && whole.rule->action == Action::Allow)))
    return whole.rule->action;
  return all_allowed ? Action::Allow : Action::Ask;
}

// Silence means Ask in the trusted list but Allow in the project list, so project rules can only
// hold back. Approvals turn an Ask into Allow, but are consulted only after both denies.
Action decide(const Sources& sources, const std::string& kind, const std::string& value, bool read_only_list) {
  const Action trusted = evaluate(sources.trusted, kind, value, {.fallback = Action::Ask, .read_only_list = read_only_list});
  const Action project = evaluate(sources.project, kind, value, {.fallback = Action::Allow, .read_only_list = read_only_list});
  if (trusted == Action::Deny || project == Action::Deny) return Action::Deny;
  if (evaluate(sources.approvals, kind, value, {.fallback = Action::Ask, .read_only_list = false}) == Action::Allow)
    return Action::Allow;
  return trusted == Action::Allow && project == Action::Allow ? Action::Allow : Action::Ask;
}

bool denied_outright(const Ruleset& rules, const std::string& raw_kind) {
  const std::string kind = canonical_kind(raw_kind);
  bool whole = false;
  for (const auto& rule : rules)
    if (rule.kind == kind) {
      // One ask or allow rule for the kind leaves some value open, so "*" denied with "ls" allowed
      // gives false.
      if (rule.action != Action::Deny) return false;
      whole = whole || rule.pattern == "*";
    }
  // Rules naming the kind outrank every-kind rules in consider, so those need no look here.
  if (whole) return true;
  // A deny of some values only leaves the others to ask; an every-kind rule speaks for the rest.
  for (const auto& rule : rules)
    if (rule.kind == "*" && rule.pattern == "*") return rule.action == Action::Deny;
  return false;
}

}  // namespace agentry::permission
