#include "core/history.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "core/clock.h"
#include "snapshot/edit_journal.h"
#include "snapshot/git_tracker.h"
#include "zentil/common/log.h"

namespace agentry {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> string_field(const json& body, const char* key, Failure& error) {
  if (!body.is_object() || !body.contains(key) || body[key].is_null()) return std::nullopt;
  if (!body[key].is_string() || body[key].get<std::string>().empty()) {
    error = bad_request(std::string(key) + " must be a non-empty string");
    return std::nullopt;
  }
  return body[key].get<std::string>();
}

size_t index_of(const std::vector<json>& messages, const std::string& id) {
  for (size_t i = 0; i < messages.size(); ++i)
    if (messages[i]["info"].value("id", "") == id) return i;
  return messages.size();
}

// The state a part of this type recorded in the message, if any.
std::optional<std::string> state_of(const json& message, const char* type) {
  for (const auto& part : message["parts"])
    if (part.value("type", "") == type && part.contains("snapshot") && part["snapshot"].is_string())
      return part["snapshot"].get<std::string>();
  return std::nullopt;
}

// The state recorded at the first step of these messages.
std::optional<std::string> first_state(const std::vector<json>& messages) {
  for (const auto& message : messages)
    if (auto state = state_of(message, "step-start")) return state;
  return std::nullopt;
}

// Whether a tool call got to run (a refused one did not).
bool ran(const json& state) {
  const std::string status = state.value("status", "");
  if (status == "pending") return false;
  if (status != "error") return true;
  const std::string error = state.value("error", "");
  return !error.starts_with("The user rejected permission") && !error.starts_with("Permission denied by configuration");
}

// A stretch in which the agent may have changed files: the run of one of its tool calls or, in
// records from before calls kept states of their own, a whole step.
struct Span {
  std::string from, to;
};

// The first state recorded after the tools of messages[i] ran.
std::optional<std::string> next_state(const std::vector<json>& messages, size_t i) {
  if (auto state = state_of(messages[i], "step-finish")) return state;
  for (size_t j = i + 1; j < messages.size(); ++j) {
    if (auto state = state_of(messages[j], "step-start")) return state;
    if (auto state = state_of(messages[j], "step-finish")) return state;
  }
  return std::nullopt;
}

bool sandboxed(const json& state) {
  return state.contains("metadata") && state["metadata"].is_object() && state["metadata"].value("sandboxed", false);
}

// The spans of messages[at…]. Only what changed while one of the agent's calls ran is the
// agent's: a file the user saved while the model was answering is not. A call cut off by a
// stop of the server ends at the next state recorded after it, or at `end` when none was.
std::vector<Span> spans_from(const std::vector<json>& messages, size_t at, const std::string& end) {
  std::vector<Span> spans;
  for (size_t i = at; i < messages.size(); ++i) {
    bool untracked = false;  // a call that may have changed files ran without states of its own
    for (const auto& part : messages[i]["parts"]) {
      if (part.value("type", "") != "tool" || !part.contains("state") || !part["state"].is_object() ||
          !ran(part["state"]))
        continue;
      if (part.contains("states") && part["states"].is_object() && part["states"].contains("before") &&
          part["states"]["before"].is_string()) {
        const json& states = part["states"];
        auto to = states.contains("after") && states["after"].is_string()
                      ? std::optional<std::string>(states["after"].get<std::string>())
                      : next_state(messages, i);
        spans.push_back({states["before"].get<std::string>(), to.value_or(end)});
      } else if (!snapshot::writes_no_files(part.value("tool", "")) && !sandboxed(part["state"])) {
        untracked = true;
      }
    }
    const auto from = state_of(messages[i], "step-start");
    if (!from || !untracked) continue;
    auto to = state_of(messages[i], "step-finish");
    for (size_t j = i + 1; !to && j < messages.size(); ++j) {
      to = state_of(messages[j], "step-start");
      if (!to) to = state_of(messages[j], "step-finish");
    }
    spans.push_back({*from, to.value_or(end)});
  }
  return spans;
}

// Folders the agent's file writes in messages[at…] created, deepest first.
std::vector<std::string> made_folders(const std::vector<json>& messages, size_t at) {
  std::set<std::string> folders;
  for (size_t i = at; i < messages.size(); ++i)
    for (const auto& part : messages[i]["parts"])
      if (part.value("type", "") == "tool" && part.contains("states") && part["states"].is_object())
        for (const auto& folder : part["states"].value("folders", json::array()))
          if (folder.is_string()) folders.insert(folder.get<std::string>());
  std::vector<std::string> out(folders.begin(), folders.end());
  std::ranges::sort(out, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

// A file the spans changed: the state before the first span that changed it, and after the last.
struct Change {
  std::string before, after;
};

std::map<std::string, Change> changes_of(const std::vector<Span>& spans, snapshot::Tracker& files) {
  std::map<std::string, Change> changes;
  for (const auto& span : spans) {
    if (span.from == span.to) continue;
    for (const auto& file : files.changed(span.from, span.to)) {
      auto [it, inserted] = changes.try_emplace(file, Change{span.from, span.to});
      if (!inserted) it->second.after = span.to;
    }
  }
  return changes;
}

// A call that may also have changed files the folder's states do not see: one that says so, or
// a command in records from before calls said.
bool reaches_anywhere(const json& part) {
  if (part.contains("states") && part["states"].is_object()) return part["states"].value("anywhere", false);
  return part.value("tool", "") == "bash";
}

// Tools whose writes the edit journal records.
bool journaled(const std::string& tool) { return tool == "write" || tool == "edit" || tool == "apply_patch"; }

// Files the file tools of the steps from messages[at] on wrote: inside the folder (relative, from
// steps with git states, which see everything else) and outside it (absolute).
struct ToolFiles {
  std::set<std::string> inside, outside;
};

ToolFiles tool_files(const std::vector<json>& messages, size_t at, const fs::path& folder) {
  ToolFiles out;
  const fs::path root = folder.lexically_normal();
  for (size_t i = at; i < messages.size(); ++i) {
    const auto start = state_of(messages[i], "step-start");
    if (!start) continue;
    const bool git = snapshot::GitTracker::is_state(*start);
    const auto add = [&](const json& path) {
      if (!path.is_string() || path.get<std::string>().empty()) return;
      const fs::path given(path.get<std::string>());
      const fs::path full = (given.is_absolute() ? given : root / given).lexically_normal();
      const fs::path relative = full.lexically_relative(root);
      if (relative.empty() || *relative.begin() == "..") out.outside.insert(full.string());
      else if (git && relative != ".") out.inside.insert(relative.generic_string());
    };
    for (const auto& part : messages[i]["parts"]) {
      if (part.value("type", "") != "tool" || !part.contains("state") || !part["state"].is_object()) continue;
      const json& state = part["state"];
      if (state.value("status", "") != "completed") continue;
      const std::string tool = part.value("tool", "");
      const json input = state.value("input", json::object());
      if ((tool == "write" || tool == "edit") && input.is_object()) add(input.value("filePath", json()));
      if (tool == "apply_patch" && state.contains("metadata") && state["metadata"].is_object())
        for (const auto& f : state["metadata"].value("files", json::array()))
          if (f.is_object()) {
            add(f.value("relativePath", json()));
            add(f.value("from", json()));
          }
    }
  }
  return out;
}

// A command as quoted in a reason: its first 200 bytes, cut between characters.
std::string quoted(std::string text) {
  if (text.size() <= 200) return "\"" + text + "\"";
  size_t cut = 200;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return "\"" + text + "…\"";
}

json kept_json(const std::vector<snapshot::Kept>& kept) {
  json list = json::array();
  std::set<std::string> seen;
  for (const auto& k : kept) {
    if (!seen.insert(k.file.empty() ? "\n" + k.reason : k.file).second) continue;
    json entry = {{"reason", k.reason}};
    if (!k.file.empty()) entry["file"] = k.file;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

std::shared_ptr<snapshot::Tracker> SessionHistory::tracker(const json& session) {
  return snapshots_.tracker(session.value("projectID", ""), session.value("directory", ""));
}

Outcome<json> SessionHistory::publish(json session, snapshot::Tracker* tracker) {
  json diff = json::array();
  std::optional<json> summary;
  if (tracker) {
    const auto messages = storage_.messages(session.value("id", ""), std::nullopt);
    const auto first = first_state(messages);
    const auto now = tracker->track();
    if (first && now) {
      const auto diffs = tracker->diff(*first, *now);
      diff = snapshot::to_json(diffs);
      summary = snapshot::summary_of(diffs);
    }
  }
  // Both records are stored before either is announced. The session is changed as it stands
  // now, so a rename made while the files were restored is kept.
  const std::string id = session.value("id", "");
  if (auto r = storage_.put_diff(id, diff); !r) return std::unexpected(unknown_error(r.error()));
  std::optional<json> stored;
  sessions_.change(
      id,
      [&](json& s) {
        if (session.contains("revert")) s["revert"] = session["revert"];
        else s.erase("revert");
        if (summary) s["summary"] = *summary;
        s["time"]["updated"] = now_ms();
        return true;
      },
      [&](const json& s) {
        stored = s;
        sessions_.publish(id, events::session_updated, {{"info", s}});
      });
  if (!stored) return std::unexpected(not_found("Session not found: " + id));
  sessions_.publish(id, events::session_diff, {{"sessionID", id}, {"diff", diff}});
  return *stored;
}

FileOperation SessionHistory::operation(const json& session) const {
  FileOperation op;
  op.session_id = session.value("id", "");
  op.project_id = session.value("projectID", "");
  op.directory = session.value("directory", "");
  return op;
}

Outcome<std::vector<snapshot::Kept>> SessionHistory::carry_out(const FileOperation& op, snapshot::Tracker& files) {
  if (op.empty()) return std::vector<snapshot::Kept>{};
  if (auto begun = journal_.begin(op); !begun)
    return std::unexpected(unknown_error("The undo could not be recorded before changing files, so nothing was changed: " +
                                         begun.error()));
  return UndoJournal::apply(op, files);
}

Outcome<json> SessionHistory::revert(const json& session_in, const json& body) {
  Failure error;
  const auto message_id = string_field(body, "messageID", error);
  if (!message_id) return std::unexpected(error.status == 400 ? error : bad_request("messageID is required"));
  const auto part_id = string_field(body, "partID", error);
  if (error.status == 400) return std::unexpected(error);

  json session = session_in;
  const std::string id = session.value("id", "");
  const auto messages = storage_.messages(id, std::nullopt);
  const size_t at = index_of(messages, *message_id);
  if (at == messages.size()) return std::unexpected(not_found("Message " + *message_id + " not found in session " + id));
  if (part_id) {
    bool found = false;
    for (const auto& part : messages[at]["parts"]) found |= part.value("id", "") == *part_id;
    if (!found) return std::unexpected(not_found("Part " + *part_id + " not found in message " + *message_id));
  }

  auto files = tracker(session);
  // Stepping from one revert to another first brings back what the previous one undid, as an
  // operation of its own: its record is cleared before the next one begins.
  std::vector<snapshot::Kept> kept;
  if (session.contains("revert") && session["revert"].is_object()) {
    auto back = put_back(session, session["revert"], messages, *files, kept);
    auto done = carry_out(back, *files);
    if (!done) return std::unexpected(done.error());
    kept.insert(kept.end(), done->begin(), done->end());
    sessions_.change(
        id,
        [](json& s) {
          s.erase("revert");
          return true;
        },
        [](const json&) {});
    journal_.end(id);
    session.erase("revert");
  }
  json revert = {{"messageID", *message_id}};
  if (part_id) revert["partID"] = *part_id;
  const auto current = files->track();
  FileOperation op = operation(session);
  if (current) {
    revert["snapshot"] = *current;
    op.from = *current;
    const auto changes = changes_of(spans_from(messages, at, *current), *files);
    // A file is put back only while it holds exactly what the agent's last change left in it.
    std::map<std::string, std::vector<std::string>> by_after, by_before;
    for (const auto& [file, change] : changes) by_after[change.after].push_back(file);
    std::set<std::string> touched;
    for (const auto& [after, group] : by_after)
      for (auto& file : files->differing(after, *current, group)) touched.insert(std::move(file));
    const fs::path folder(session.value("directory", ""));
    for (const auto& [file, change] : changes) {
      if (!touched.contains(file)) {
        by_before[change.before].push_back(file);
        continue;
      }
      std::error_code ec;
      const bool gone = !fs::exists(fs::symlink_status(folder / file, ec));
      kept.push_back({file, gone ? "deleted after the agent changed it; not brought back"
                                 : "changed after the agent changed it; kept as it is"});
    }
    for (auto& [before, group] : by_before) op.groups.push_back({before, std::move(group)});
    op.folders = made_folders(messages, at);
    // Files the agent's file tools wrote that the states do not cover.
    const auto written = tool_files(messages, at, folder);
    std::vector<std::string> unseen;
    for (const auto& file : written.inside)
      if (!changes.contains(file)) unseen.push_back(file);
    for (auto& file : files->left_out(unseen))
      kept.push_back({std::move(file), "left out of the snapshots by the project's ignore rules (or inside .git); not restored"});
    for (const auto& file : written.outside)
      kept.push_back({file, "outside the project folder; undo covers only the project's files"});
  } else {
    kept.push_back({"", "the folder's state could not be recorded, so no files were restored"});
  }
  for (auto& k : unrecorded(messages, at, *files)) kept.push_back(std::move(k));
  // The record to store once the files are done goes into the journal with the operation, so a
  // stop part way is finished with it at the next start.
  if (const auto list = kept_json(kept); !list.empty()) revert["kept"] = list;
  op.revert = revert;
  auto done = carry_out(op, *files);
  if (!done) return std::unexpected(done.error());
  kept.insert(kept.end(), done->begin(), done->end());
  if (const auto list = kept_json(kept); !list.empty()) revert["kept"] = list;
  session["revert"] = revert;
  auto published = publish(std::move(session), files.get());
  // Until the record is stored the journal stays, and the next start stores it.
  if (published && !op.empty()) journal_.end(id);
  return published;
}

Outcome<json> SessionHistory::unrevert(const json& session_in) {
  json session = session_in;
  if (!session.contains("revert") || !session["revert"].is_object()) return session;
  auto files = tracker(session);
  std::vector<snapshot::Kept> kept;
  const auto op = put_back(session, session["revert"], storage_.messages(session.value("id", ""), std::nullopt), *files, kept);
  auto done = carry_out(op, *files);
  if (!done) return std::unexpected(done.error());
  kept.insert(kept.end(), done->begin(), done->end());
  for (const auto& k : kept)
    zentil::log::info("agentry: redo left ", k.file.empty() ? std::string("a change") : k.file, " as it is: ", k.reason);
  session.erase("revert");
  auto published = publish(std::move(session), files.get());
  if (published && !op.empty()) journal_.end(session_in.value("id", ""));
  return published;
}

void SessionHistory::finish_interrupted() {
  for (const auto& op : journal_.unfinished()) {
    auto session = sessions_.get(op.session_id);
    if (!session) {
      journal_.end(op.session_id);
      continue;
    }
    auto files = snapshots_.tracker(op.project_id, op.directory);
    auto kept = UndoJournal::resume(op, *files);
    if (op.revert) {
      json record = *op.revert;
      std::vector<snapshot::Kept> all;
      for (const auto& k : record.value("kept", json::array()))
        if (k.is_object()) all.push_back({k.value("file", ""), k.value("reason", "")});
      all.insert(all.end(), kept.begin(), kept.end());
      if (const auto list = kept_json(all); !list.empty()) record["kept"] = list;
      (*session)["revert"] = record;
    } else {
      for (const auto& k : kept)
        zentil::log::info("agentry: redo left ", k.file.empty() ? std::string("a change") : k.file, " as it is: ", k.reason);
      session->erase("revert");
    }
    zentil::log::info("agentry: finished the undo of session ", op.session_id, " that a stop cut off");
    if (auto published = publish(std::move(*session), files.get()); published) journal_.end(op.session_id);
  }
}

FileOperation SessionHistory::put_back(const json& session, const json& revert, const std::vector<json>& messages,
                                       snapshot::Tracker& files, std::vector<snapshot::Kept>& kept) {
  FileOperation op = operation(session);
  const std::string held = revert.value("snapshot", "");
  const size_t at = index_of(messages, revert.value("messageID", ""));
  // Without the state before the undo it restored nothing.
  if (held.empty() || at == messages.size()) return op;
  if (!files.knows(held)) {
    kept.push_back({"", "the undone changes were recorded before the agent server restarted and could not be brought back"});
    return op;
  }
  const auto now = files.track();
  if (!now) {
    kept.push_back({"", "the folder's state could not be recorded, so the undone files were not brought back"});
    return op;
  }
  op.from = *now;
  std::set<std::string> left;  // files the undo did not restore
  if (revert.contains("kept") && revert["kept"].is_array())
    for (const auto& k : revert["kept"])
      if (k.is_object() && k.contains("file") && k["file"].is_string()) left.insert(k["file"].get<std::string>());
  // The undo put each file back to its state before the agent's first change of it; a file that
  // no longer holds that was changed since, and stays.
  std::map<std::string, std::vector<std::string>> by_before;
  for (const auto& [file, change] : changes_of(spans_from(messages, at, held), files))
    if (!left.contains(file)) by_before[change.before].push_back(file);
  std::vector<std::string> back;
  for (const auto& [before, group] : by_before) {
    const auto changed = files.differing(before, *now, group);
    const std::set<std::string> changed_set(changed.begin(), changed.end());
    for (const auto& file : group) {
      if (changed_set.contains(file)) kept.push_back({file, "changed while the agent's change was undone; kept as it is"});
      else back.push_back(file);
    }
  }
  if (!back.empty()) op.groups.push_back({held, std::move(back)});
  return op;
}

std::vector<snapshot::Kept> SessionHistory::unrecorded(const std::vector<json>& messages, size_t at,
                                                       snapshot::Tracker& files) {
  std::vector<snapshot::Kept> kept;
  std::set<std::string> seen;  // child sessions already looked at
  std::function<void(const std::vector<json>&, size_t, int)> visit = [&](const std::vector<json>& list, size_t from,
                                                                         int depth) {
    for (size_t i = from; i < list.size(); ++i) {
      const auto start = state_of(list[i], "step-start");
      if (!start) continue;
      const bool known = files.knows(*start);
      // Git states see every file of the folder but those its ignore rules leave out.
      const bool whole = known && !snapshot::EditJournal::is_state(*start);
      for (const auto& part : list[i]["parts"]) {
        if (part.value("type", "") != "tool" || !part.contains("state") || !part["state"].is_object()) continue;
        const json& state = part["state"];
        const std::string tool = part.value("tool", "");
        if (!ran(state)) continue;
        if (tool == "task" && depth < 4 && state.contains("metadata") && state["metadata"].is_object()) {
          const std::string child = state["metadata"].value("sessionId", "");
          if (!child.empty() && seen.insert(child).second) visit(storage_.messages(child, std::nullopt), 0, depth + 1);
          continue;
        }
        if (snapshot::writes_no_files(tool) || sandboxed(state) || (known && journaled(tool))) continue;
        if (whole && !reaches_anywhere(part)) continue;
        const json input = state.value("input", json::object());
        std::string what = "the tool " + quoted(tool);
        if (tool == "bash" && input.is_object() && input.contains("command") && input["command"].is_string())
          what = "the command " + quoted(input["command"].get<std::string>());
        else if (input.is_object() && input.contains("filePath") && input["filePath"].is_string())
          what += " on " + quoted(input["filePath"].get<std::string>());
        kept.push_back({"", whole ? "changes made by " + what +
                                        " outside the project folder, or to files its ignore rules leave out, are not "
                                        "recorded and were not undone"
                            : known ? "changes made by " + what + " are not recorded in this folder and were not undone"
                                    : "changes made by " + what +
                                          " were recorded before the agent server restarted and were not undone"});
      }
    }
  };
  visit(messages, at, 0);
  return kept;
}

Outcome<json> SessionHistory::fork(const json& source, const json& body) {
  Failure error;
  const auto message_id = string_field(body, "messageID", error);
  if (error.status == 400) return std::unexpected(error);
  const std::string source_id = source.value("id", "");
  auto messages = storage_.messages(source_id, std::nullopt);
  if (message_id) {
    size_t at = messages.size();
    for (size_t i = 0; i < messages.size(); ++i)
      if (messages[i]["info"].value("id", "") == *message_id) at = i;
    if (at == messages.size())
      return std::unexpected(not_found("Message " + *message_id + " not found in session " + source_id));
    messages.resize(at);
  } else if (source.contains("revert") && source["revert"].is_object()) {
    // Messages an undo hides are not part of the conversation being forked.
    const std::string cut = source["revert"].value("messageID", "");
    std::erase_if(messages, [&](const json& m) { return !cut.empty() && m["info"].value("id", "") >= cut; });
  }

  // "<title> (fork #n)": n counts the forks of that title in the folder.
  std::string base = source.value("title", "");
  if (const auto mark = base.rfind(" (fork #"); mark != std::string::npos && base.ends_with(")")) base.resize(mark);
  int n = 1;
  for (const auto& s : storage_.sessions(source.value("directory", ""), false))
    if (s.value("title", "").starts_with(base + " (fork #")) ++n;
  // The copy is stored whole before the fork is announced or answered.
  auto copy = [&](const json& fork) -> Outcome<void> {
    const std::string fork_id = fork.value("id", "");
    std::map<std::string, std::string> new_ids;  // message id in the source → in the fork
    for (auto& record : messages) {
      json info = record["info"];
      const std::string old_id = info.value("id", "");
      const std::string new_id = ids_.ascending("msg");
      new_ids[old_id] = new_id;
      info["id"] = new_id;
      info["sessionID"] = fork_id;
      if (info.contains("parentID") && info["parentID"].is_string()) {
        const auto parent = new_ids.find(info["parentID"].get<std::string>());
        if (parent != new_ids.end()) info["parentID"] = parent->second;
      }
      if (auto r = storage_.put_message(info); !r) return std::unexpected(unknown_error(r.error()));
      for (json part : record["parts"]) {
        part["id"] = ids_.ascending("prt");
        part["sessionID"] = fork_id;
        part["messageID"] = new_id;
        // A sub-agent's session belongs to the source; the fork does not point at it.
        if (part.contains("state") && part["state"].is_object() && part["state"].contains("metadata") &&
            part["state"]["metadata"].is_object())
          part["state"]["metadata"].erase("sessionId");
        if (auto r = storage_.put_part(part); !r) return std::unexpected(unknown_error(r.error()));
      }
    }
    return {};
  };
  auto created = sessions_.create(source.value("directory", ""),
                                  json{{"title", base + " (fork #" + std::to_string(n) + ")"}}, copy);
  return created;
}

}  // namespace agentry
