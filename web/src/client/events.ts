// Generated from the server's event list (agent/core/event_types.h) by agentry_gen_events.
// Do not edit by hand; refresh it with the build target web_refresh_generated.

import type { FileDiff, Message, Part, PermissionRequest, Project, Pty, QuestionRequest, Session, SessionStatus, Todo } from "./types"

/** Every event the server publishes on its event stream, by type, with its properties. */
export type AgentEvent =
  | { type: "server.connected"; properties: Record<string, never> }
  | { type: "global.disposed"; properties: Record<string, never> }
  | { type: "project.updated"; properties: Project }
  | { type: "server.instance.disposed"; properties: { directory: string } }
  | { type: "session.created"; properties: { info: Session } }
  | { type: "session.updated"; properties: { info: Session } }
  | { type: "session.deleted"; properties: { info: Session } }
  | { type: "session.status"; properties: { sessionID: string; status: SessionStatus } }
  | { type: "session.idle"; properties: { sessionID: string } }
  | { type: "session.error"; properties: { sessionID?: string; error: { name: string; data?: Record<string, unknown> } } }
  | { type: "session.diff"; properties: { sessionID: string; diff: FileDiff[] } }
  | { type: "session.compacted"; properties: { sessionID: string } }
  | { type: "message.updated"; properties: { info: Message } }
  | { type: "message.removed"; properties: { sessionID: string; messageID: string } }
  | { type: "message.part.updated"; properties: { part: Part; truncated?: true } | { part: Part; delta: string; offset: number } }
  | { type: "message.part.removed"; properties: { sessionID: string; messageID: string; partID: string } }
  | { type: "todo.updated"; properties: { sessionID: string; todos: Todo[] } }
  | { type: "permission.asked"; properties: PermissionRequest }
  | { type: "permission.replied"; properties: { sessionID: string; requestID: string; reply: "once" | "always" | "reject" } }
  | { type: "question.asked"; properties: QuestionRequest }
  | { type: "question.replied"; properties: { sessionID: string; requestID: string; answers: string[][] } }
  | { type: "question.rejected"; properties: { sessionID: string; requestID: string } }
  | { type: "file.edited"; properties: { file: string } }
  | { type: "file.watcher.updated"; properties: { file: string; event: "add" | "change" | "unlink" } }
  | { type: "vcs.branch.updated"; properties: { branch?: string } }
  | { type: "lsp.updated"; properties: Record<string, never> }
  | { type: "worktree.ready"; properties: { directory: string; name: string; branch: string } }
  | { type: "worktree.failed"; properties: { directory: string; name: string; branch: string; message: string } }
  | { type: "pty.created"; properties: { info: Pty } }
  | { type: "pty.updated"; properties: { info: Pty } }
  | { type: "pty.exited"; properties: { id: string; exitCode: number } }
  | { type: "pty.deleted"; properties: { id: string; info: Pty } }

export type AgentEventType = AgentEvent["type"]

/** The properties of the events of one type. */
export type AgentEventProperties<T extends AgentEventType> = Extract<AgentEvent, { type: T }>["properties"]

/** An event as the stream delivers it: one of the union, switched on by its type. */
export type EventPayload = AgentEvent

/** A stream item: the event and the project directory it concerns (none: the whole server). */
export interface GlobalEvent {
  directory?: string
  payload: EventPayload
}
