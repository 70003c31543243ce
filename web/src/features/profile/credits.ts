// Credits, plans and the unread poller of the profile.

/** 1,000,000 and more as "1.2M", 1,000 and more as "2.3K", smaller numbers in the locale's grouping. */
export function formatCredits(value: number, locale?: string): string {
  if (value >= 1_000_000) return (value / 1_000_000).toFixed(1) + "M"
  if (value >= 1_000) return (value / 1_000).toFixed(1) + "K"
  return value.toLocaleString(locale)
}

export type Credits = { remaining: number; used: number; total: number; percent: number; color: string }

export const BAR_AMBER = "#f59e0b"
export const BAR_RED = "#ef4444"
export const BAR_ACCENT = "var(--accent, #2563eb)"

const whole = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value / 1000) : 0)

export function credits(quota: unknown, usedQuota: unknown): Credits {
  const remaining = whole(quota)
  const used = whole(usedQuota)
  const total = remaining + used
  const share = total === 0 ? 0 : Math.min(100, (used / total) * 100)
  return {
    remaining,
    used,
    total,
    percent: Math.round(share),
    color: share < 60 ? BAR_ACCENT : share < 85 ? BAR_AMBER : BAR_RED,
  }
}

export type Plan = { label: string; symbol: string; text: string; border: string }

const PLANS: Record<string, Plan> = {
  "": { label: "免费版", symbol: "🌱", text: "#059669", border: "#a7f3d0" },
  basic: { label: "基础版", symbol: "⭐", text: "#2563eb", border: "#bfdbfe" },
  pro: { label: "专业版", symbol: "💎", text: "#d97706", border: "#fde68a" },
  premium: { label: "旗舰版", symbol: "👑", text: "#7c3aed", border: "#ddd6fe" },
}

export function planOf(plan: unknown): Plan {
  return (typeof plan === "string" && Object.hasOwn(PLANS, plan) ? PLANS[plan] : undefined) ?? PLANS[""]
}

export const UNREAD_POLL_MS = 300_000

/**
 * Polls the unread count: at once, every five minutes while the document is visible, and whenever
 * it becomes visible again. Returns the stop function.
 */
export function startUnreadPolling(fetchCount: () => Promise<number>, setCount: (count: number) => void, doc: Document = document): () => void {
  let stopped = false
  const poll = () => {
    if (doc.visibilityState === "hidden") return
    void fetchCount().then((count) => {
      if (!stopped) setCount(count)
    })
  }
  const timer = setInterval(poll, UNREAD_POLL_MS)
  const onVisibility = () => {
    if (doc.visibilityState === "visible") poll()
  }
  doc.addEventListener("visibilitychange", onVisibility)
  poll()
  return () => {
    stopped = true
    clearInterval(timer)
    doc.removeEventListener("visibilitychange", onVisibility)
  }
}
