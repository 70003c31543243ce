// The vendor's message inbox and the account's user info. Every inbox call swallows its errors:
// an empty page, a count of 0, no change.

import type { VendorFetch } from "./vendor"

export type InboxMessage = { id: number | string; title: string; body: string; created_at: string; is_read: boolean }
export type MessagePage = { total: number; items: InboxMessage[] }
export type UserInfo = { quota?: number; used_quota?: number; subscription_plan?: string; aff_code?: string }

type Json = Record<string, unknown>

async function json(response: Response): Promise<Json | null> {
  try {
    const value = (await response.json()) as unknown
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null
  } catch {
    return null
  }
}

const str = (value: unknown) => (typeof value === "string" ? value : value == null ? "" : String(value))

function message(value: unknown): InboxMessage | null {
  if (!value || typeof value !== "object") return null
  const m = value as Json
  if (typeof m.id !== "number" && typeof m.id !== "string") return null
  return { id: m.id, title: str(m.title), body: str(m.body), created_at: str(m.created_at), is_read: m.is_read === true }
}

export function createInboxClient(base: string, fetch: VendorFetch, token: () => string) {
  const init = (method: string): RequestInit => ({
    method,
    headers: { "Content-Type": "application/json", "X-Zentil-Token": token() },
  })
  return {
    async fetchMessages(page = 1, size = 10): Promise<MessagePage> {
      try {
        const reply = await json(await fetch(`${base}/messages?page=${page}&size=${size}`, init("GET")))
        const data = reply?.success === true ? (reply.data as Json | undefined) : undefined
        const items = Array.isArray(data?.items) ? data.items.map(message).filter((m): m is InboxMessage => m !== null) : []
        return { total: typeof data?.total === "number" ? data.total : items.length, items }
      } catch {
        return { total: 0, items: [] }
      }
    },
    async markMsgRead(id: InboxMessage["id"]): Promise<void> {
      try {
        await fetch(`${base}/messages/${encodeURIComponent(String(id))}/read`, init("POST"))
      } catch {
        // the dot goes anyway; the service keeps its own state
      }
    },
    async markAllMsgRead(): Promise<void> {
      try {
        await fetch(`${base}/mark-all-read`, init("POST"))
      } catch {
        // as above
      }
    },
    async fetchUnreadCount(): Promise<number> {
      try {
        const reply = await json(await fetch(`${base}/unread-count`, init("GET")))
        const count = reply?.success === true ? (reply.data as Json | undefined)?.count : 0
        return typeof count === "number" && Number.isFinite(count) && count > 0 ? Math.floor(count) : 0
      } catch {
        return 0
      }
    },
  }
}

export type InboxClient = ReturnType<typeof createInboxClient>

/** POST /user-info; the new info on success, else null (the stored numbers stay). */
export async function fetchUserInfo(base: string, fetch: VendorFetch, token: string): Promise<UserInfo | null> {
  try {
    const reply = await json(
      await fetch(`${base}/user-info`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zentil-Token": token },
        body: JSON.stringify({ token }),
      }),
    )
    return reply?.success === true && reply.data && typeof reply.data === "object" ? (reply.data as UserInfo) : null
  } catch {
    return null
  }
}
