/** The text shown for a failed call: the server's `data.message`, else the error's message, else the fallback. */
export function errorText(error: unknown, fallback = "Request failed"): string {
  if (typeof error === "string" && error) return error
  if (error && typeof error === "object") {
    const data = (error as { data?: { message?: unknown } }).data
    if (data && typeof data.message === "string" && data.message) return data.message
    const message = (error as { message?: unknown }).message
    if (typeof message === "string" && message) return message
  }
  return fallback
}

/** Last segment of a path, for messages that name a file or a project. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean)
  return parts[parts.length - 1] ?? path
}
