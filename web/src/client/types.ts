// Records of the agent server as the page reads them. Replies carry more
// fields than listed; the index signatures keep them.

export interface Time {
  created: number
  updated?: number
  archived?: number
  completed?: number
}

export interface ProjectIcon {
  url?: string
  override?: string
  color?: string
}

export interface Project {
  id: string
  worktree: string
  vcs?: string
  name?: string
  icon?: ProjectIcon
  commands?: { start?: string }
  sandboxes?: string[]
  time?: { created?: number; updated?: number }
  [key: string]: unknown
}

export interface Path {
  state: string
  config: string
  worktree: string
  directory: string
  home: string
}

export interface Model {
  id: string
  name: string
  family?: string
  release_date?: string
  status?: string
  cost?: unknown
  variants?: unknown
  [key: string]: unknown
}

export interface Provider {
  id: string
  name: string
  models: Record<string, Model>
  [key: string]: unknown
}

export interface ProviderList {
  all: Provider[]
  connected: string[]
  default: Record<string, string>
}

export interface ProviderAuthMethod {
  type: "oauth" | "api"
  label: string
}

export interface Agent {
  name: string
  mode: "primary" | "subagent" | "all"
  hidden?: boolean
  color?: string
  model?: { providerID: string; modelID: string }
  [key: string]: unknown
}

export interface Command {
  name: string
  description?: string
  source?: string
  [key: string]: unknown
}

export interface Session {
  id: string
  parentID?: string
  directory: string
  title: string
  summary?: unknown
  share?: { url: string }
  time: Time
  [key: string]: unknown
}

export interface SessionStatus {
  type: "idle" | "busy" | "retry"
  [key: string]: unknown
}

export interface Message {
  id: string
  sessionID: string
  role: "user" | "assistant"
  agent?: string
  time: Time
  [key: string]: unknown
}

export interface Part {
  id: string
  sessionID?: string
  messageID: string
  type: string
  [key: string]: unknown
}

export interface MessageWithParts {
  info: Message
  parts: Part[]
}

export interface Todo {
  id: string
  content?: string
  status?: string
  [key: string]: unknown
}

export interface FileDiff {
  file: string
  [key: string]: unknown
}

export interface PermissionRequest {
  id: string
  sessionID: string
  permission: string
  [key: string]: unknown
}

export interface QuestionRequest {
  id: string
  sessionID: string
  [key: string]: unknown
}

export interface FileNode {
  name: string
  path: string
  absolute: string
  type: "file" | "directory"
  ignored?: boolean
}

export interface FileContent {
  type: string
  content: string
  encoding?: string
  mimeType?: string
  diff?: string
  patch?: { hunks: { lines: string[] }[] }
}

export interface McpStatus {
  status: string
  error?: string
}

export interface Pty {
  id: string
  title?: string
  [key: string]: unknown
}

export type ServerConfig = Record<string, unknown>
