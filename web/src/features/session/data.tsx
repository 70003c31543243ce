// What the conversation views read and call: the project's synced records and the replies to
// permissions and questions. The session route provides it; tests provide a plain store.
import { createContext, useContext, type JSX } from "solid-js"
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

const Context = createContext<SessionData>()

export function SessionDataProvider(props: { value: SessionData; children?: JSX.Element }) {
  return <Context.Provider value={props.value}>{props.children}</Context.Provider>
}

/** The session's data where a view may also stand outside a session page. */
export const useOptionalSessionData = () => useContext(Context)

export function useSessionData(): SessionData {
  const value = useContext(Context)
  if (!value) throw new Error("SessionData is used outside its provider")
  return value
}
