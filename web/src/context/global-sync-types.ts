import type {
  Agent,
  Command,
  FileDiff,
  McpStatus,
  Message,
  Part,
  Path,
  PermissionRequest,
  Project,
  ProviderAuthMethod,
  ProviderList,
  QuestionRequest,
  ServerConfig,
  Session,
  SessionStatus,
  Todo,
} from "../client/types"
import type { SetStoreFunction, Store } from "solid-js/store"

export interface ProjectMeta {
  name?: string
  icon?: { color?: string; override?: string }
  commands?: { start?: string }
}

export type ChildStatus = "loading" | "partial" | "complete"

export interface ChildState {
  project: string
  projectMeta: ProjectMeta | undefined
  icon: string | undefined
  provider: ProviderList
  config: ServerConfig
  path: Path
  status: ChildStatus
  agent: Agent[]
  command: Command[]
  session: Session[]
  sessionTotal: number
  limit: number
  session_status: Record<string, SessionStatus>
  session_diff: Record<string, FileDiff[]>
  todo: Record<string, Todo[]>
  permission: Record<string, PermissionRequest[]>
  question: Record<string, QuestionRequest[]>
  message: Record<string, Message[]>
  part: Record<string, Part[]>
  mcp: Record<string, McpStatus>
  lsp: unknown[]
  vcs: { branch?: string } | undefined
}

export interface GlobalState {
  ready: boolean
  error?: unknown
  path: Path
  project: Project[]
  provider: ProviderList
  provider_auth: Record<string, ProviderAuthMethod[]>
  config: ServerConfig
  reload: undefined | "pending" | "complete"
}

export const emptyPath = (): Path => ({ state: "", config: "", worktree: "", directory: "", home: "" })
export const emptyProviders = (): ProviderList => ({ all: [], connected: [], default: {} })

export const INITIAL_SESSION_LIMIT = 5

export function emptyChild(): ChildState {
  return {
    project: "",
    projectMeta: undefined,
    icon: undefined,
    provider: emptyProviders(),
    config: {},
    path: emptyPath(),
    status: "loading",
    agent: [],
    command: [],
    session: [],
    sessionTotal: 0,
    limit: INITIAL_SESSION_LIMIT,
    session_status: {},
    session_diff: {},
    todo: {},
    permission: {},
    question: {},
    message: {},
    part: {},
    mcp: {},
    lsp: [],
    vcs: undefined,
  }
}

/** A directory's child store and its setter. */
export type ChildPair = [Store<ChildState>, SetStoreFunction<ChildState>]
