const TRANSIENT_PHRASES = [
  "load failed",
  "network connection was lost",
  "network request failed",
  "failed to fetch",
  "econnreset",
  "econnrefused",
  "etimedout",
  "socket hang up",
]

export function isTransientError(error: unknown): boolean {
  if (error === undefined || error === null) return false
  const text =
    typeof error === "object" && typeof (error as { message?: unknown }).message === "string"
      ? (error as { message: string }).message
      : String(error)
  const lower = text.toLowerCase()
  return TRANSIENT_PHRASES.some((phrase) => lower.includes(phrase))
}

export interface RetryOptions {
  attempts?: number
  delay?: number
  factor?: number
  maxDelay?: number
  retryIf?: (error: unknown) => boolean
}

export async function retry<T>(fn: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const attempts = options.attempts ?? 3
  const delay = options.delay ?? 500
  const factor = options.factor ?? 2
  const maxDelay = options.maxDelay ?? 10_000
  const retryIf = options.retryIf ?? isTransientError
  for (let failures = 0; ; failures++) {
    try {
      return await fn()
    } catch (error) {
      if (failures + 1 >= attempts || !retryIf(error)) throw error
      const wait = Math.min(delay * factor ** failures, maxDelay)
      await new Promise((resolve) => setTimeout(resolve, wait))
    }
  }
}
