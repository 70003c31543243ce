#include "core/history.h"

#include <map>

#include "core/clock.h"

namespace agentry {

namespace {

std::optional<std::string> string_field(const json& body, const char* key, Failure& error) {
  if (!body.is_object() || !body.contains(key) || body[key].is_null()) return std::nullopt;
  if (!body[key].is_string() || body[key].get<std::string>().empty()) {
    error = bad_request(std::string(key) + " must be a non-empty string");
    return std::nullopt;
  }
  return body[key].get<std::string>();
}

// States recorded by the step parts of these messages, oldest first.
std::optional<std::string> first_state(const std::vector<json>& messages, size_t from = 0) {
  for (size_t i = from; i < messages.size(); ++i)
    for (const auto& part : messages[i]["parts"])
      if (part.value("type", "") == "step-start" && part.contains("snapshot") && part["snapshot"].is_string())
        return part["snapshot"].get<std::string>();
  return std::nullopt;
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
        sessions_.publish(id, "session.updated", {{"info", s}});
      });
  if (!stored) return std::unexpected(not_found("Session not found: " + id));
  sessions_.publish(id, "session.diff", {{"sessionID", id}, {"diff", diff}});
  return *stored;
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
  size_t at = messages.size();
  for (size_t i = 0; i < messages.size(); ++i)
    if (messages[i]["info"].value("id", "") == *message_id) at = i;
  if (at == messages.size()) return std::unexpected(not_found("Message " + *message_id + " not found in session " + id));
  if (part_id) {
    bool found = false;
    for (const auto& part : messages[at]["parts"]) found |= part.value("id", "") == *part_id;
    if (!found) return std::unexpected(not_found("Part " + *part_id + " not found in message " + *message_id));
  }

  auto files = tracker(session);
  // Stepping from one revert to another starts from everything the turns wrote.
  if (session.contains("revert") && session["revert"].is_object()) {
    const std::string held = session["revert"].value("snapshot", "");
    if (const auto now = files->track(); now && !held.empty()) files->restore(held, files->changed(held, *now));
  }
  json revert = {{"messageID", *message_id}};
  if (part_id) revert["partID"] = *part_id;
  const auto current = files->track();
  if (current) revert["snapshot"] = *current;
  if (const auto before = first_state(messages, at); before && current) {
    files->restore(*before, files->changed(*before, *current));
  }
  session["revert"] = revert;
  return publish(std::move(session), files.get());
}

Outcome<json> SessionHistory::unrevert(const json& session_in) {
  json session = session_in;
  if (!session.contains("revert") || !session["revert"].is_object()) return session;
  auto files = tracker(session);
  const std::string held = session["revert"].value("snapshot", "");
  if (const auto now = files->track(); now && !held.empty()) files->restore(held, files->changed(held, *now));
  session.erase("revert");
  return publish(std::move(session), files.get());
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
