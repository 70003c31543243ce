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
}

const Context = createContext<SessionData>()

export function SessionDataProvider(props: { value: SessionData; children?: JSX.Element }) {
  return <Context.Provider value={props.value}>{props.children}</Context.Provider>
}

export function useSessionData(): SessionData {
  const value = useContext(Context)
  if (!value) throw new Error("SessionData is used outside its provider")
  return value
}
