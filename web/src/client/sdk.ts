// Typed operations of the agent server, one class per resource. Each method
// takes one record of named fields; a routing table per operation sends each
// field to the path, the query, the headers or the body.
import { createClient, mergeHeaders, type Client, type HeadersInput, type RequestOptions, type RequestResult } from "./core"
import type { SseResult } from "./sse"
import type * as T from "./types"

type Slot = "path" | "query" | "body" | "headers" | "whole"
type Fields = Record<string, Slot>
interface Params {
  path?: Record<string, unknown>
  query?: Record<string, unknown>
  headers?: Record<string, unknown>
  body?: unknown
}
export type Options = Partial<Omit<RequestOptions, "url" | "method" | "path" | "query">>
type Reply<R> = Promise<RequestResult<R>>
type Dir = { directory?: string }

const PREFIXED = /^\$(body|headers|path|query)_(.+)$/

export function buildClientParams(args: Record<string, unknown> | undefined, fields: Fields): Params {
  const params: Params = {}
  const section = (name: "path" | "query" | "body" | "headers"): Record<string, unknown> => {
    if (name === "body") {
      if (typeof params.body !== "object" || params.body === null) params.body = {}
      return params.body as Record<string, unknown>
    }
    return (params[name] ??= {})
  }
  for (const [name, value] of Object.entries(args ?? {})) {
    if (value === undefined) continue
    const slot = fields[name]
    if (slot === "whole") params.body = value
    else if (slot) section(slot)[name] = value
    else {
      const prefixed = PREFIXED.exec(name)
      if (prefixed) section(prefixed[1] as "path" | "query" | "body" | "headers")[prefixed[2]] = value
    }
  }
  return params
}

function call<R>(
  client: Client,
  method: "get" | "post" | "put" | "patch" | "delete",
  url: string,
  args: object | undefined,
  fields: Fields,
  options?: Options,
): Reply<R> {
  const params = buildClientParams(args as Record<string, unknown> | undefined, fields)
  const { headers, ...rest } = params
  return client[method]<R>({
    url,
    ...rest,
    ...options,
    headers: headers ? mergeHeaders(headers as HeadersInput, options?.headers) : options?.headers,
  })
}

const DIR: Fields = { directory: "query" }

export class HeyApiClient {
  protected client: Client
  constructor(args?: { client?: Client }) {
    this.client = args?.client ?? createClient()
  }
}

export class HeyApiRegistry<C> {
  private readonly instances = new Map<string, C>()
  get(key = "default"): C {
    const instance = this.instances.get(key)
    if (!instance) throw new Error('No SDK client found. Create one with "new AgentryClient()" to fix this error.')
    return instance
  }
  set(value: C, key = "default") {
    this.instances.set(key, value)
  }
}

class GlobalConfig extends HeyApiClient {
  get(options?: Options) {
    return call<T.ServerConfig>(this.client, "get", "/global/config", undefined, {}, options)
  }
  update(args: { config: T.ServerConfig }, options?: Options) {
    return call<T.ServerConfig>(this.client, "patch", "/global/config", args, { config: "whole" }, options)
  }
}

class Global extends HeyApiClient {
  private _config?: GlobalConfig
  get config() {
    return (this._config ??= new GlobalConfig({ client: this.client }))
  }
  health(options?: Options) {
    return call<{ healthy: boolean; version: string }>(this.client, "get", "/global/health", undefined, {}, options)
  }
  event(options?: Options): SseResult {
    return this.client.sse.get({ url: "/global/event", ...options })
  }
  dispose(options?: Options) {
    return call<boolean>(this.client, "post", "/global/dispose", undefined, {}, options)
  }
}

class Auth extends HeyApiClient {
  set(args: { providerID: string; auth: { type: "api"; key: string } | Record<string, unknown> }, options?: Options) {
    return call<boolean>(this.client, "put", "/auth/{providerID}", args, { providerID: "path", auth: "whole" }, options)
  }
}

class ProjectResource extends HeyApiClient {
  list(args?: Dir, options?: Options) {
    return call<T.Project[]>(this.client, "get", "/project", args, DIR, options)
  }
  current(args?: Dir, options?: Options) {
    return call<T.Project>(this.client, "get", "/project/current", args, DIR, options)
  }
  update(
    args: Dir & { projectID: string; name?: string; icon?: { color?: string; override?: string }; commands?: { start?: string } },
    options?: Options,
  ) {
    return call<T.Project>(
      this.client,
      "patch",
      "/project/{projectID}",
      args,
      { projectID: "path", directory: "query", name: "body", icon: "body", commands: "body" },
      options,
    )
  }
}

class PtyResource extends HeyApiClient {
  create(args?: Dir & { title?: string; command?: string; args?: string[]; cwd?: string; env?: Record<string, string> }, options?: Options) {
    return call<T.Pty>(
      this.client,
      "post",
      "/pty",
      args,
      { directory: "query", title: "body", command: "body", args: "body", cwd: "body", env: "body" },
      options,
    )
  }
  update(args: Dir & { ptyID: string; title?: string; size?: { rows: number; cols: number } }, options?: Options) {
    return call<T.Pty>(this.client, "put", "/pty/{ptyID}", args, { ptyID: "path", directory: "query", title: "body", size: "body" }, options)
  }
  remove(args: Dir & { ptyID: string }, options?: Options) {
    return call<boolean>(this.client, "delete", "/pty/{ptyID}", args, { ptyID: "path", directory: "query" }, options)
  }
}

class ConfigResource extends HeyApiClient {
  get(args?: Dir, options?: Options) {
    return call<T.ServerConfig>(this.client, "get", "/config", args, DIR, options)
  }
}

class Worktree extends HeyApiClient {
  create(args?: Dir & { name?: string }, options?: Options) {
    return call<{ name: string; branch: string; directory: string }>(
      this.client,
      "post",
      "/experimental/worktree",
      args,
      { directory: "query", name: "body" },
      options,
    )
  }
  remove(args: Dir & { worktreeRemoveInput: { directory: string } }, options?: Options) {
    return call<boolean>(this.client, "delete", "/experimental/worktree", args, { directory: "query", worktreeRemoveInput: "whole" }, options)
  }
  reset(args: Dir & { worktreeResetInput: { directory: string } }, options?: Options) {
    return call<boolean>(this.client, "post", "/experimental/worktree/reset", args, { directory: "query", worktreeResetInput: "whole" }, options)
  }
}

type ModelRef = { providerID: string; modelID: string }

class SessionResource extends HeyApiClient {
  list(args?: Dir & { roots?: boolean }, options?: Options) {
    return call<T.Session[]>(this.client, "get", "/session", args, { directory: "query", roots: "query" }, options)
  }
  status(args?: Dir, options?: Options) {
    return call<Record<string, T.SessionStatus>>(this.client, "get", "/session/status", args, DIR, options)
  }
  get(args: Dir & { sessionID: string }, options?: Options) {
    return call<T.Session>(this.client, "get", "/session/{sessionID}", args, { sessionID: "path", directory: "query" }, options)
  }
  update(args: Dir & { sessionID: string; title?: string; time?: { archived?: number } }, options?: Options) {
    return call<T.Session>(
      this.client,
      "patch",
      "/session/{sessionID}",
      args,
      { sessionID: "path", directory: "query", title: "body", time: "body" },
      options,
    )
  }
  delete(args: Dir & { sessionID: string }, options?: Options) {
    return call<boolean>(this.client, "delete", "/session/{sessionID}", args, { sessionID: "path", directory: "query" }, options)
  }
  messages(args: Dir & { sessionID: string; limit?: number }, options?: Options) {
    return call<T.MessageWithParts[]>(
      this.client,
      "get",
      "/session/{sessionID}/message",
      args,
      { sessionID: "path", directory: "query", limit: "query" },
      options,
    )
  }
  message(args: Dir & { sessionID: string; messageID: string }, options?: Options) {
    return call<T.MessageWithParts>(
      this.client,
      "get",
      "/session/{sessionID}/message/{messageID}",
      args,
      { sessionID: "path", messageID: "path", directory: "query" },
      options,
    )
  }
  todo(args: Dir & { sessionID: string }, options?: Options) {
    return call<T.Todo[]>(this.client, "get", "/session/{sessionID}/todo", args, { sessionID: "path", directory: "query" }, options)
  }
  diff(args: Dir & { sessionID: string; messageID?: string }, options?: Options) {
    return call<T.FileDiff[]>(
      this.client,
      "get",
      "/session/{sessionID}/diff",
      args,
      { sessionID: "path", directory: "query", messageID: "query" },
      options,
    )
  }
  create(args?: Dir & { parentID?: string; title?: string; permission?: unknown }, options?: Options) {
    return call<T.Session>(
      this.client,
      "post",
      "/session",
      args,
      { directory: "query", parentID: "body", title: "body", permission: "body" },
      options,
    )
  }
  prompt(
    args: Dir & {
      sessionID: string
      messageID?: string
      agent?: string
      model?: ModelRef
      variant?: string
      parts: unknown[]
      noReply?: boolean
      tools?: Record<string, boolean>
      system?: string
    },
    options?: Options,
  ) {
    return call<T.MessageWithParts>(
      this.client,
      "post",
      "/session/{sessionID}/message",
      args,
      {
        sessionID: "path",
        directory: "query",
        messageID: "body",
        agent: "body",
        model: "body",
        variant: "body",
        parts: "body",
        noReply: "body",
        tools: "body",
        system: "body",
      },
      options,
    )
  }
  command(
    args: Dir & {
      sessionID: string
      command: string
      arguments: string
      agent?: string
      model?: string
      variant?: string
      parts?: unknown[]
      messageID?: string
    },
    options?: Options,
  ) {
    return call<T.MessageWithParts>(
      this.client,
      "post",
      "/session/{sessionID}/command",
      args,
      {
        sessionID: "path",
        directory: "query",
        command: "body",
        arguments: "body",
        agent: "body",
        model: "body",
        variant: "body",
        parts: "body",
        messageID: "body",
      },
      options,
    )
  }
  shell(args: Dir & { sessionID: string; agent: string; model: ModelRef; command: string }, options?: Options) {
    return call<T.MessageWithParts>(
      this.client,
      "post",
      "/session/{sessionID}/shell",
      args,
      { sessionID: "path", directory: "query", agent: "body", model: "body", command: "body" },
      options,
    )
  }
  abort(args: Dir & { sessionID: string }, options?: Options) {
    return call<boolean>(this.client, "post", "/session/{sessionID}/abort", args, { sessionID: "path", directory: "query" }, options)
  }
  unrevert(args: Dir & { sessionID: string }, options?: Options) {
    return call<T.Session>(this.client, "post", "/session/{sessionID}/unrevert", args, { sessionID: "path", directory: "query" }, options)
  }
  share(args: Dir & { sessionID: string }, options?: Options) {
    return call<T.Session>(this.client, "post", "/session/{sessionID}/share", args, { sessionID: "path", directory: "query" }, options)
  }
  unshare(args: Dir & { sessionID: string }, options?: Options) {
    return call<T.Session>(this.client, "delete", "/session/{sessionID}/share", args, { sessionID: "path", directory: "query" }, options)
  }
  fork(args: Dir & { sessionID: string; messageID?: string }, options?: Options) {
    return call<T.Session>(
      this.client,
      "post",
      "/session/{sessionID}/fork",
      args,
      { sessionID: "path", directory: "query", messageID: "body" },
      options,
    )
  }
  revert(args: Dir & { sessionID: string; messageID: string; partID?: string }, options?: Options) {
    return call<T.Session>(
      this.client,
      "post",
      "/session/{sessionID}/revert",
      args,
      { sessionID: "path", directory: "query", messageID: "body", partID: "body" },
      options,
    )
  }
  summarize(args: Dir & { sessionID: string; providerID: string; modelID: string; auto?: boolean }, options?: Options) {
    return call<boolean>(
      this.client,
      "post",
      "/session/{sessionID}/summarize",
      args,
      { sessionID: "path", directory: "query", providerID: "body", modelID: "body", auto: "body" },
      options,
    )
  }
}

class Permission extends HeyApiClient {
  list(args?: Dir, options?: Options) {
    return call<T.PermissionRequest[]>(this.client, "get", "/permission", args, DIR, options)
  }
  respond(args: Dir & { sessionID: string; permissionID: string; response: "once" | "always" | "reject" }, options?: Options) {
    return call<boolean>(
      this.client,
      "post",
      "/session/{sessionID}/permissions/{permissionID}",
      args,
      { sessionID: "path", permissionID: "path", directory: "query", response: "body" },
      options,
    )
  }
}

class Question extends HeyApiClient {
  list(args?: Dir, options?: Options) {
    return call<T.QuestionRequest[]>(this.client, "get", "/question", args, DIR, options)
  }
  reply(args: Dir & { requestID: string; answers: string[][] }, options?: Options) {
    return call<boolean>(
      this.client,
      "post",
      "/question/{requestID}/reply",
      args,
      { requestID: "path", directory: "query", answers: "body" },
      options,
    )
  }
  reject(args: Dir & { requestID: string }, options?: Options) {
    return call<boolean>(this.client, "post", "/question/{requestID}/reject", args, { requestID: "path", directory: "query" }, options)
  }
}

class Oauth extends HeyApiClient {
  authorize(args: Dir & { providerID: string; method: number }, options?: Options) {
    return call<{ method: "code" | "auto"; url: string; instructions: string }>(
      this.client,
      "post",
      "/provider/{providerID}/oauth/authorize",
      args,
      { providerID: "path", directory: "query", method: "body" },
      options,
    )
  }
  callback(args: Dir & { providerID: string; method: number; code?: string }, options?: Options) {
    return call<boolean>(
      this.client,
      "post",
      "/provider/{providerID}/oauth/callback",
      args,
      { providerID: "path", directory: "query", method: "body", code: "body" },
      options,
    )
  }
}

class ProviderResource extends HeyApiClient {
  private _oauth?: Oauth
  get oauth() {
    return (this._oauth ??= new Oauth({ client: this.client }))
  }
  list(args?: Dir, options?: Options) {
    return call<T.ProviderList>(this.client, "get", "/provider", args, DIR, options)
  }
  auth(args?: Dir, options?: Options) {
    return call<Record<string, T.ProviderAuthMethod[]>>(this.client, "get", "/provider/auth", args, DIR, options)
  }
}

class Find extends HeyApiClient {
  files(args: Dir & { query: string; dirs?: "true" | "false"; type?: "file" | "directory"; limit?: number }, options?: Options) {
    return call<string[]>(
      this.client,
      "get",
      "/find/file",
      args,
      { directory: "query", query: "query", dirs: "query", type: "query", limit: "query" },
      options,
    )
  }
}

class FileResource extends HeyApiClient {
  list(args: Dir & { path: string }, options?: Options) {
    return call<T.FileNode[]>(this.client, "get", "/file", args, { directory: "query", path: "query" }, options)
  }
  read(args: Dir & { path: string }, options?: Options) {
    return call<T.FileContent>(this.client, "get", "/file/content", args, { directory: "query", path: "query" }, options)
  }
  status(args?: Dir, options?: Options) {
    return call<unknown[]>(this.client, "get", "/file/status", args, DIR, options)
  }
}

class Mcp extends HeyApiClient {
  status(args?: Dir, options?: Options) {
    return call<Record<string, T.McpStatus>>(this.client, "get", "/mcp", args, DIR, options)
  }
  connect(args: Dir & { name: string }, options?: Options) {
    return call<boolean>(this.client, "post", "/mcp/{name}/connect", args, { name: "path", directory: "query" }, options)
  }
  disconnect(args: Dir & { name: string }, options?: Options) {
    return call<boolean>(this.client, "post", "/mcp/{name}/disconnect", args, { name: "path", directory: "query" }, options)
  }
}

class Instance extends HeyApiClient {
  dispose(args?: Dir, options?: Options) {
    return call<boolean>(this.client, "post", "/instance/dispose", args, DIR, options)
  }
}

class PathResource extends HeyApiClient {
  get(args?: Dir, options?: Options) {
    return call<T.Path>(this.client, "get", "/path", args, DIR, options)
  }
}

class Vcs extends HeyApiClient {
  get(args?: Dir, options?: Options) {
    return call<{ branch?: string }>(this.client, "get", "/vcs", args, DIR, options)
  }
}

class CommandResource extends HeyApiClient {
  list(args?: Dir, options?: Options) {
    return call<T.Command[]>(this.client, "get", "/command", args, DIR, options)
  }
}

class App extends HeyApiClient {
  agents(args?: Dir, options?: Options) {
    return call<T.Agent[]>(this.client, "get", "/agent", args, DIR, options)
  }
  skillCreate(args: Dir & { name: string; description: string; content: string }, options?: Options) {
    return call<boolean>(
      this.client,
      "post",
      "/skill",
      args,
      { directory: "query", name: "body", description: "body", content: "body" },
      options,
    )
  }
}

class Lsp extends HeyApiClient {
  status(args?: Dir, options?: Options) {
    return call<unknown[]>(this.client, "get", "/lsp", args, DIR, options)
  }
}

class Formatter extends HeyApiClient {
  status(args?: Dir, options?: Options) {
    return call<unknown[]>(this.client, "get", "/formatter", args, DIR, options)
  }
}

export class AgentryClient extends HeyApiClient {
  static readonly __registry = new HeyApiRegistry<AgentryClient>()

  constructor(args?: { client?: Client; key?: string }) {
    super(args)
    AgentryClient.__registry.set(this, args?.key)
  }

  private cache = new Map<string, unknown>()
  private lazy<R>(name: string, make: (args: { client: Client }) => R): R {
    if (!this.cache.has(name)) this.cache.set(name, make({ client: this.client }))
    return this.cache.get(name) as R
  }

  get global() {
    return this.lazy("global", (a) => new Global(a))
  }
  get auth() {
    return this.lazy("auth", (a) => new Auth(a))
  }
  get project() {
    return this.lazy("project", (a) => new ProjectResource(a))
  }
  get pty() {
    return this.lazy("pty", (a) => new PtyResource(a))
  }
  get config() {
    return this.lazy("config", (a) => new ConfigResource(a))
  }
  get worktree() {
    return this.lazy("worktree", (a) => new Worktree(a))
  }
  get session() {
    return this.lazy("session", (a) => new SessionResource(a))
  }
  get permission() {
    return this.lazy("permission", (a) => new Permission(a))
  }
  get question() {
    return this.lazy("question", (a) => new Question(a))
  }
  get provider() {
    return this.lazy("provider", (a) => new ProviderResource(a))
  }
  get find() {
    return this.lazy("find", (a) => new Find(a))
  }
  get file() {
    return this.lazy("file", (a) => new FileResource(a))
  }
  get mcp() {
    return this.lazy("mcp", (a) => new Mcp(a))
  }
  get instance() {
    return this.lazy("instance", (a) => new Instance(a))
  }
  get path() {
    return this.lazy("path", (a) => new PathResource(a))
  }
  get vcs() {
    return this.lazy("vcs", (a) => new Vcs(a))
  }
  get command() {
    return this.lazy("command", (a) => new CommandResource(a))
  }
  get app() {
    return this.lazy("app", (a) => new App(a))
  }
  get lsp() {
    return this.lazy("lsp", (a) => new Lsp(a))
  }
  get formatter() {
    return this.lazy("formatter", (a) => new Formatter(a))
  }
}
