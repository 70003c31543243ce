#pragma once

// The one list of the events the server publishes on `GET /global/event`: each event's type and
// the shape of its properties, written with the page's record types (web/src/client/types.ts).
// Publishers name an event by its constant (`events::session_created`); an `EventType` can only
// be made from a listed name, so a misspelt type does not compile. The page's union
// `AgentEvent` (web/src/client/events.ts) is rendered from the same list by
// `agentry_gen_events` into the build folder; a test fails when the committed copy differs, and
// the build target `web_refresh_generated` copies it over.

#include <array>
#include <string>
#include <string_view>

// X(constant, type, properties)
#define AGENTRY_EVENT_LIST(X)                                                                              \
  X(server_connected, "server.connected", "Record<string, never>")                                        \
  X(global_disposed, "global.disposed", "Record<string, never>")                                          \
  X(project_updated, "project.updated", "Project")                                                        \
  X(server_instance_disposed, "server.instance.disposed", "{ directory: string }")                       \
  X(session_created, "session.created", "{ info: Session }")                                              \
  X(session_updated, "session.updated", "{ info: Session }")                                              \
  X(session_deleted, "session.deleted", "{ info: Session }")                                              \
  X(session_status, "session.status", "{ sessionID: string; status: SessionStatus }")                    \
  X(session_idle, "session.idle", "{ sessionID: string }")                                                \
  X(session_error, "session.error",                                                                       \
    "{ sessionID?: string; error: { name: string; data?: Record<string, unknown> } }")                    \
  X(session_diff, "session.diff", "{ sessionID: string; diff: FileDiff[] }")                              \
  X(session_compacted, "session.compacted", "{ sessionID: string }")                                      \
  X(message_updated, "message.updated", "{ info: Message }")                                              \
  X(message_removed, "message.removed", "{ sessionID: string; messageID: string }")                       \
  /* A complete record, or streamed text: the part without its text, the text added since the last */   \
  /* event and where it starts in UTF-16 code units. */                                                   \
  X(message_part_updated, "message.part.updated",                                                         \
    "{ part: Part; truncated?: true } | { part: Part; delta: string; offset: number }") \
  X(message_part_removed, "message.part.removed", "{ sessionID: string; messageID: string; partID: string }") \
  X(todo_updated, "todo.updated", "{ sessionID: string; todos: Todo[] }")                                 \
  X(permission_asked, "permission.asked", "PermissionRequest")                                            \
  X(permission_replied, "permission.replied",                                                             \
    "{ sessionID: string; requestID: string; reply: \"once\" | \"always\" | \"reject\" }")               \
  X(question_asked, "question.asked", "QuestionRequest")                                                  \
  X(question_replied, "question.replied", "{ sessionID: string; requestID: string; answers: string[][] }") \
  X(question_rejected, "question.rejected", "{ sessionID: string; requestID: string }")                   \
  X(file_edited, "file.edited", "{ file: string }")                                                       \
  X(file_watcher_updated, "file.watcher.updated", "{ file: string; event: \"add\" | \"change\" | \"unlink\" }") \
  X(vcs_branch_updated, "vcs.branch.updated", "{ branch?: string }")                                      \
  X(lsp_updated, "lsp.updated", "Record<string, never>")                                                  \
  X(worktree_ready, "worktree.ready", "{ directory: string; name: string; branch: string }")              \
  X(worktree_failed, "worktree.failed", "{ directory: string; name: string; branch: string; message: string }") \
  X(pty_created, "pty.created", "{ info: Pty }")                                                          \
  X(pty_updated, "pty.updated", "{ info: Pty }")                                                          \
  X(pty_exited, "pty.exited", "{ id: string; exitCode: number }")                                         \
  X(pty_deleted, "pty.deleted", "{ id: string; info: Pty }")

namespace agentry {

struct EventTypeInfo {
  std::string_view type;
  std::string_view properties;  // TypeScript type of the properties
};

#define AGENTRY_EVENT_INFO(constant, type, properties) EventTypeInfo{type, properties},
inline constexpr std::array event_type_list{AGENTRY_EVENT_LIST(AGENTRY_EVENT_INFO)};
#undef AGENTRY_EVENT_INFO

// The type of a published event; only a listed name makes one.
class EventType {
 public:
  consteval EventType(const char* type) : type_(type) {
    bool listed = false;
    for (const auto& e : event_type_list) listed = listed || e.type == type_;
    if (!listed) throw "not an event type of the list (core/event_types.h)";
  }
  constexpr std::string_view name() const { return type_; }
  std::string str() const { return std::string(type_); }
  friend constexpr bool operator==(EventType a, EventType b) { return a.type_ == b.type_; }
  friend constexpr bool operator==(EventType a, std::string_view b) { return a.type_ == b; }

 private:
  std::string_view type_;
};

namespace events {
#define AGENTRY_EVENT_CONSTANT(constant, type, properties) inline constexpr EventType constant{type};
AGENTRY_EVENT_LIST(AGENTRY_EVENT_CONSTANT)
#undef AGENTRY_EVENT_CONSTANT
}  // namespace events

// The page's `AgentEvent` union (web/src/client/events.ts).
std::string render_event_union();

}  // namespace agentry
