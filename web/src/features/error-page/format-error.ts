// Readable text for whatever an error boundary or the agent server hands over: exceptions with
// their causes, the server's structured start-up errors, texts and anything else as JSON.

export type Translate = (key: string, params?: Record<string, string | number>) => string | undefined

export interface InitError {
  name: string
  data: Record<string, unknown>
}

const RULE = "─".repeat(40)

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value)

export function isInitError(value: unknown): value is InitError {
  return isRecord(value) && typeof value.name === "string" && isRecord(value.data)
}

/**
 * JSON with 2-space indentation that never fails: big integers as their decimal text, an object
 * met a second time as "[Circular]", and a value without a JSON form as its plain text.
 */
export function safeJson(value: unknown): string {
  const seen = new WeakSet<object>()
  try {
    const text = JSON.stringify(
      value,
      (_key, item: unknown) => {
        if (typeof item === "bigint") return item.toString()
        if (typeof item === "object" && item !== null) {
          if (seen.has(item)) return "[Circular]"
          seen.add(item)
        }
        return item
      },
      2,
    )
    return text === undefined ? String(value) : text
  } catch {
    try {
      return String(value)
    } catch {
      return Object.prototype.toString.call(value)
    }
  }
}

const text = (value: unknown) => (typeof value === "string" ? value : safeJson(value))
const textOr = (value: unknown, fallback: string) => (value === undefined || value === null ? fallback : text(value))

/** The agent server's structured start-up error in words. */
export function formatInitError(error: InitError, t: Translate): string {
  const data = error.data
  const say = (key: string, params?: Record<string, string | number>) => t(key, params) ?? ""
  switch (error.name) {
    case "MCPFailed":
      return say("error.chain.mcpFailed", { name: typeof data.name === "string" ? data.name : "" })
    case "ProviderAuthError":
      return say("error.chain.providerAuthFailed", { provider: textOr(data.providerID, "unknown"), message: textOr(data.message, "") })
    case "APIError": {
      const lines = [typeof data.message === "string" && data.message ? data.message : say("error.chain.apiError")]
      if (typeof data.statusCode === "number") lines.push(say("error.chain.status", { status: data.statusCode }))
      if (typeof data.isRetryable === "boolean") lines.push(say("error.chain.retryable", { retryable: String(data.isRetryable) }))
      if (typeof data.responseBody === "string" && data.responseBody) lines.push(say("error.chain.responseBody") + "\n" + data.responseBody)
      return lines.join("\n")
    }
    case "ProviderModelNotFoundError": {
      const lines = [say("error.chain.modelNotFound", { provider: textOr(data.providerID, ""), model: textOr(data.modelID, "") })]
      if (Array.isArray(data.suggestions) && data.suggestions.length > 0)
        lines.push(say("error.chain.didYouMean", { suggestions: data.suggestions.map(text).join(", ") }))
      lines.push(say("error.chain.checkConfig"))
      return lines.join("\n")
    }
    case "ProviderInitError":
      return say("error.chain.providerInitFailed", { provider: textOr(data.providerID, "unknown") })
    case "ConfigJsonError":
      return typeof data.message === "string" && data.message
        ? say("error.chain.configJsonInvalidWithMessage", { path: textOr(data.path, ""), message: data.message })
        : say("error.chain.configJsonInvalid", { path: textOr(data.path, "") })
    case "ConfigDirectoryTypoError":
      return say("error.chain.configDirectoryTypo", {
        dir: textOr(data.dir, ""),
        path: textOr(data.path, ""),
        suggestion: textOr(data.suggestion, ""),
      })
    case "ConfigFrontmatterError":
      return say("error.chain.configFrontmatterError", { path: textOr(data.path, "") }) + "\n" + textOr(data.message, "")
    case "ConfigInvalidError": {
      const path = textOr(data.path, "")
      const lines = [
        typeof data.message === "string" && data.message
          ? say("error.chain.configInvalidWithMessage", { path, message: data.message })
          : say("error.chain.configInvalid", { path }),
      ]
      for (const issue of Array.isArray(data.issues) ? data.issues : []) {
        const where = isRecord(issue) && Array.isArray(issue.path) ? issue.path.map(text).join(".") : ""
        lines.push(`↳ ${isRecord(issue) ? textOr(issue.message, "") : text(issue)} ${where}`)
      }
      return lines.join("\n")
    }
    default:
      return typeof data.message === "string" ? data.message : safeJson(data)
  }
}

/** The error and its causes, each cause under a rule and "Caused by:". */
export function formatErrorChain(error: unknown, t: Translate, depth = 0, parentMessage?: string): string {
  if (error === undefined || error === null) return t("error.chain.unknown") ?? "Unknown error"
  const separator = depth > 0 ? `\n${RULE}\n${t("error.chain.causedBy") ?? "Caused by:"}\n` : ""

  if (isInitError(error)) {
    const words = formatInitError(error, t)
    if (depth > 0 && words === parentMessage) return ""
    return separator + error.name + "\n" + words
  }

  if (error instanceof Error) {
    const message = typeof error.message === "string" ? error.message : ""
    const head = message ? `${error.name}: ${message}` : error.name
    const stack = typeof error.stack === "string" ? error.stack.trim() : ""
    const duplicate = depth > 0 && message === parentMessage
    let body: string
    if (stack) {
      if (stack.startsWith(head)) body = duplicate ? stack.split("\n").slice(1).join("\n").trim() : stack
      else body = duplicate ? stack : head + "\n" + stack
    } else body = duplicate ? "" : head
    const parts = body ? [separator + body] : []
    if ("cause" in error && error.cause !== undefined) {
      const cause = formatErrorChain(error.cause, t, depth + 1, message)
      if (cause) parts.push(cause)
    }
    return parts.join("\n\n")
  }

  if (typeof error === "string") return depth > 0 && error === parentMessage ? "" : separator + error
  return separator + safeJson(error)
}

export const formatError = (error: unknown, t: Translate) => formatErrorChain(error, t, 0)
