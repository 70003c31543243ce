// What the conversation views read and call: the project's synced records and the replies to
// permissions and questions. The session route provides it; tests provide a plain store.
import { createSimpleContext } from "../../ui/simple-context"
import type { ChildState } from "../../context/global-sync-types"

export type PermissionResponse = "once" | "always" | "reject"

export interface SessionData {
  store: Pick<ChildState, "message" | "part" | "permission" | "question" | "session_status" | "session">
  directory: () => string
  respondToPermission(input: { sessionID: string; permissionID: string; response: PermissionResponse }): Promise<unknown>
  replyToQuestion(input: { requestID: string; answers: string[][] }): Promise<unknown>
  rejectQuestion(input: { requestID: string }): Promise<unknown>
  navigateToSession(sessionID: string): void
  /** The vendor's gateway refused the stored sign-in: back to the sign-in page, the drafts kept. */
  signInAgain?: () => void
  /** Auto-accept of edits for this session, offered when the project asks before edits. */
  autoAccept?: { available: () => boolean; on: () => boolean; toggle: () => void }
}

export const {
  provider: SessionDataProvider,
  use: useSessionData,
  /** The session's data where a view may also stand outside a session page. */
  useOptional: useOptionalSessionData,
} = createSimpleContext({ name: "SessionData", gate: false, init: (props: { value: SessionData }) => props.value })
