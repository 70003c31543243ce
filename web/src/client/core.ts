// Request core of the agent-server client: configuration merging, URL and
// header building, body serialisation, reply parsing and interceptors.
import { Interceptors } from "./interceptors"
import { defaultQuerySerializer, type QuerySerializer } from "./query"
import { createSseClient, type SseEvent, type SseResult } from "./sse"

export type ParseAs = "auto" | "json" | "text" | "blob" | "arrayBuffer" | "formData" | "stream"
export type HeaderValue = string | number | boolean | null | undefined | unknown[] | Record<string, unknown>
export type HeadersInput = Headers | Record<string, HeaderValue> | [string, string][]
export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE" | "HEAD" | "OPTIONS" | "TRACE" | "CONNECT"

export interface Config {
  baseUrl?: string
  headers?: HeadersInput
  fetch?: typeof fetch
  throwOnError?: boolean
  responseStyle?: "data" | "fields"
  parseAs?: ParseAs
  querySerializer?: QuerySerializer
  bodySerializer?: (body: unknown) => BodyInit | string
  signal?: AbortSignal
}

export interface RequestOptions extends Omit<Config, "headers"> {
  url: string
  method?: HttpMethod
  headers?: HeadersInput
  path?: Record<string, unknown>
  query?: Record<string, unknown>
  body?: unknown
  // Event-stream options (used by `sse.*`).
  onSseEvent?: (event: SseEvent) => void
  onSseError?: (error: unknown) => void
  sseDefaultRetryDelay?: number
  sseMaxRetryDelay?: number
  sseMaxRetryAttempts?: number
}

export interface RequestResult<T = unknown> {
  data?: T
  error?: unknown
  request?: Request
  response?: Response
}

export type RequestInterceptor = (request: Request, options: RequestOptions) => Request | Promise<Request>
export type ResponseInterceptor = (
  response: Response,
  request: Request,
  options: RequestOptions,
) => Response | Promise<Response>
export type ErrorInterceptor = (
  error: unknown,
  response: Response | undefined,
  request: Request | undefined,
  options: RequestOptions,
) => unknown

export const jsonBodySerializer = (body: unknown): string =>
  JSON.stringify(body, (_key, value) => (typeof value === "bigint" ? value.toString() : value))

const DEFAULT_CONFIG: Config = {
  baseUrl: "http://localhost:4096",
  headers: { "Content-Type": "application/json" },
  throwOnError: false,
  responseStyle: "fields",
  parseAs: "auto",
}

function appendHeader(headers: Headers, name: string, value: HeaderValue) {
  if (value === undefined) return
  if (value === null) {
    headers.delete(name)
    return
  }
  if (Array.isArray(value)) {
    for (const item of value) headers.append(name, String(item))
    return
  }
  headers.set(name, typeof value === "object" ? JSON.stringify(value) : String(value))
}

/** Later sources win; null deletes a header, an array appends, an object is sent as JSON. */
export function mergeHeaders(...sources: (HeadersInput | undefined)[]): Headers {
  const headers = new Headers()
  for (const source of sources) {
    if (!source) continue
    const entries: Iterable<[string, HeaderValue]> =
      source instanceof Headers || Array.isArray(source) ? (source as Iterable<[string, string]>) : Object.entries(source)
    for (const [name, value] of entries) appendHeader(headers, name, value)
  }
  return headers
}

function trimBase(url: string | undefined): string | undefined {
  return url?.endsWith("/") ? url.slice(0, -1) : url
}

export function mergeConfigs(a: Config, b: Config): Config {
  const merged: Config = { ...a, ...b }
  merged.baseUrl = trimBase(merged.baseUrl)
  merged.headers = mergeHeaders(a.headers, b.headers)
  return merged
}

export function buildUrl(options: Pick<RequestOptions, "baseUrl" | "url" | "path" | "query" | "querySerializer">): string {
  let path = options.url.startsWith("/") ? options.url : `/${options.url}`
  path = path.replace(/\{([^}]+)\}/g, (match, name: string) => {
    const value = options.path?.[name]
    return value === undefined || value === null ? match : encodeURIComponent(String(value))
  })
  let url = (trimBase(options.baseUrl) ?? "") + path
  if (options.query) {
    const text = (options.querySerializer ?? defaultQuerySerializer)(options.query)
    if (text) url += `?${text}`
  }
  return url
}

function mediaParseAs(contentType: string | null): Exclude<ParseAs, "auto"> {
  if (contentType === null) return "stream"
  const type = contentType.split(";")[0].trim()
  if (type.startsWith("application/json") || type.endsWith("+json")) return "json"
  if (type === "multipart/form-data") return "formData"
  if (["application/", "audio/", "image/", "video/"].some((prefix) => type.startsWith(prefix))) return "blob"
  if (type.startsWith("text/")) return "text"
  return "json"
}

async function emptyValue(kind: Exclude<ParseAs, "auto">, response: Response): Promise<unknown> {
  switch (kind) {
    case "text":
      return ""
    case "blob":
      return new Blob()
    case "arrayBuffer":
      return new ArrayBuffer(0)
    case "formData":
      return new FormData()
    case "stream":
      // There is nothing to stream; an operation answering "no content" reads as an empty record.
      return response.body ?? {}
    default:
      return {}
  }
}

async function readBody(kind: Exclude<ParseAs, "auto">, response: Response): Promise<unknown> {
  switch (kind) {
    case "json": {
      const text = await response.text()
      return text ? JSON.parse(text) : {}
    }
    case "text":
      return response.text()
    case "blob":
      return response.blob()
    case "arrayBuffer":
      return response.arrayBuffer()
    case "formData":
      return response.formData()
    case "stream":
      return response.body
  }
}

function isEmpty(value: unknown): boolean {
  return value === undefined || value === null || value === ""
}

type Caller = <T = unknown>(options: Omit<RequestOptions, "method">) => Promise<RequestResult<T>>
type SseCaller = (options: Omit<RequestOptions, "method">) => SseResult

export interface Client {
  request: <T = unknown>(options: RequestOptions) => Promise<RequestResult<T>>
  buildUrl: typeof buildUrl
  getConfig: () => Config
  setConfig: (config: Config) => Config
  interceptors: {
    request: Interceptors<RequestInterceptor>
    response: Interceptors<ResponseInterceptor>
    error: Interceptors<ErrorInterceptor>
  }
  get: Caller
  post: Caller
  put: Caller
  patch: Caller
  delete: Caller
  head: Caller
  options: Caller
  trace: Caller
  connect: Caller
  sse: Record<"get" | "post" | "put" | "patch" | "delete" | "head" | "options" | "trace" | "connect", SseCaller>
}

export function createClient(config: Config = {}): Client {
  let current = mergeConfigs(DEFAULT_CONFIG, config)
  const interceptors = {
    request: new Interceptors<RequestInterceptor>(),
    response: new Interceptors<ResponseInterceptor>(),
    error: new Interceptors<ErrorInterceptor>(),
  }

  function prepare(options: RequestOptions) {
    const merged: RequestOptions = {
      ...current,
      ...options,
      headers: mergeHeaders(current.headers, options.headers),
    }
    let transport = options.fetch ?? current.fetch
    let noTimeout = false
    if (!transport) {
      transport = globalThis.fetch.bind(globalThis)
      noTimeout = true
    }
    let body: BodyInit | undefined
    if (merged.body !== undefined) {
      const serialized = (merged.bodySerializer ?? jsonBodySerializer)(merged.body)
      if (serialized !== "") body = serialized
    }
    const headers = merged.headers as Headers
    if (body === undefined) headers.delete("Content-Type")
    const url = buildUrl(merged)
    const init: RequestInit & { headers: Headers; timeout?: false } = {
      method: merged.method ?? "GET",
      headers,
      body,
      redirect: "follow",
      signal: merged.signal,
    }
    if (noTimeout) init.timeout = false
    return { merged, transport, url, init }
  }

  async function runErrorInterceptors(
    error: unknown,
    response: Response | undefined,
    request: Request | undefined,
    options: RequestOptions,
  ) {
    let outcome = error
    for (const fn of interceptors.error.active()) outcome = await fn(outcome, response, request, options)
    return isEmpty(outcome) ? {} : outcome
  }

  async function request<T>(options: RequestOptions): Promise<RequestResult<T>> {
    const { merged, transport, url, init } = prepare(options)
    let req = new Request(url, init)
    for (const fn of interceptors.request.active()) req = await fn(req, merged)
    let response: Response
    try {
      response = await transport(req)
    } catch (thrown) {
      const error = await runErrorInterceptors(thrown, undefined, req, merged)
      if (merged.throwOnError) throw error
      return merged.responseStyle === "data" ? (undefined as never) : { error, request: req }
    }
    for (const fn of interceptors.response.active()) response = await fn(response, req, merged)

    if (response.ok) {
      const kind = !merged.parseAs || merged.parseAs === "auto" ? mediaParseAs(response.headers.get("Content-Type")) : merged.parseAs
      const data =
        response.status === 204 || response.headers.get("Content-Length") === "0"
          ? await emptyValue(kind, response)
          : await readBody(kind, response)
      if (merged.responseStyle === "data") return data as never
      return { data: data as T, request: req, response }
    }

    const text = await response.text()
    let parsed: unknown = text
    try {
      parsed = JSON.parse(text)
    } catch {
      // keep the text
    }
    const error = await runErrorInterceptors(parsed, response, req, merged)
    if (merged.throwOnError) throw error
    return merged.responseStyle === "data" ? (undefined as never) : { error, request: req, response }
  }

  function sse(options: RequestOptions): SseResult {
    const { merged, transport, url, init } = prepare(options)
    return createSseClient({
      url,
      fetch: transport,
      init,
      signal: merged.signal,
      onSseEvent: merged.onSseEvent,
      onSseError: merged.onSseError,
      sseDefaultRetryDelay: merged.sseDefaultRetryDelay,
      sseMaxRetryDelay: merged.sseMaxRetryDelay,
      sseMaxRetryAttempts: merged.sseMaxRetryAttempts,
      prepare: async (req) => {
        for (const fn of interceptors.request.active()) req = await fn(req, merged)
        return req
      },
    })
  }

  const methods = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "TRACE", "CONNECT"] as const
  const lower = (m: HttpMethod) => m.toLowerCase() as Lowercase<HttpMethod>
  const callers = Object.fromEntries(
    methods.map((method) => [lower(method), (options: RequestOptions) => request({ ...options, method })]),
  ) as Record<Lowercase<HttpMethod>, Caller>
  const sseCallers = Object.fromEntries(
    methods.map((method) => [lower(method), (options: RequestOptions) => sse({ ...options, method })]),
  ) as Client["sse"]

  return {
    ...callers,
    request,
    buildUrl,
    getConfig: () => ({ ...current }),
    setConfig: (config: Config) => {
      current = mergeConfigs(current, config)
      return { ...current }
    },
    interceptors,
    sse: sseCallers,
  }
}
