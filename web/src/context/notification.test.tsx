import { cleanup } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { mountContexts } from "../testing/harness"
import { streamed } from "./test-support"
import { MAX_AGE_MS, pruneNotifications, type NotificationRecord, type ServerEvent } from "./notification"

const DAY = 24 * 60 * 60 * 1000
const rec = (time: number, extra: Partial<NotificationRecord> = {}): NotificationRecord => ({
  directory: "/p",
  time,
  viewed: false,
  type: "turn-complete",
  session: "s",
  ...extra,
})

describe("pruneNotifications", () => {
  it("keeps the 500 newest of 501 and drops records older than 30 days", () => {
    const now = 1_000 * DAY
    const list = Array.from({ length: 501 }, (_, i) => rec(now - 1000 + i))
    const pruned = pruneNotifications(list, now)
    expect(pruned).toHaveLength(500)
    expect(pruned[0].time).toBe(now - 999)
    expect(pruneNotifications([rec(now - 31 * DAY), rec(now - MAX_AGE_MS), rec(now)], now).map((r) => r.time)).toEqual([
      now - MAX_AGE_MS,
      now,
    ])
  })
})

describe("notification context", () => {
  let emit: (directory: string, event: ServerEvent) => void
  const played: string[] = []
  const notify = vi.fn(async () => {})

  beforeEach(() => {
    localStorage.clear()
    played.length = 0
    notify.mockClear()
    vi.stubGlobal(
      "Audio",
      class {
        constructor(public src: string) {
          played.push(src)
        }
        play() {
          return Promise.resolve()
        }
        pause() {}
      },
    )
  })
  afterEach(() => {
    cleanup()
    vi.unstubAllGlobals()
  })

  async function mount(current = { directory: "/p", session: "shown" }) {
    const sessions: Record<string, { id: string; title?: string; parentID?: string }> = {
      shown: { id: "shown", title: "Shown" },
      other: { id: "other", title: "Other work" },
      child: { id: "child", parentID: "other" },
    }
    return mountContexts({
      platform: { notify },
      sources: {
        subscribe: (handler) => {
          emit = handler
          return () => {}
        },
        findSession: (_dir, id) => sessions[id],
        current: () => current,
      },
    })
  }

  it("a turn finishing in the shown session is stored as viewed; elsewhere it is unread and notifies", async () => {
    const { notification } = await mount()
    await vi.waitFor(() => expect(notification.ready()).toBe(true))
    emit("/p", { type: "session.idle", properties: { sessionID: "shown" } })
    emit("/p", { type: "session.idle", properties: { sessionID: "other" } })
    expect(notification.session.unseen("shown")).toHaveLength(0)
    expect(notification.session.all("shown")).toHaveLength(1)
    expect(notification.session.unseen("other")).toHaveLength(1)
    expect(notification.project.unseen("/p")).toHaveLength(1)
    expect(played).toHaveLength(2)
    expect(notify).toHaveBeenCalledWith("Response ready", "Other work", expect.stringMatching(/^\/L3A\/session\/other$/))
    notification.project.markViewed("/p")
    expect(notification.project.unseen("/p")).toHaveLength(0)
  })

  it("a sub-agent's turn plays nothing and stores nothing", async () => {
    const { notification } = await mount()
    emit("/p", { type: "session.idle", properties: { sessionID: "child" } })
    expect(played).toHaveLength(0)
    expect(notification.project.all("/p")).toHaveLength(0)
  })

  it("a failed turn with error notifications off still plays its sound and stores an error", async () => {
    const { notification } = await mount()
    emit("/p", streamed("session.error", { error: "boom" }))
    expect(played).toHaveLength(1)
    expect(notify).not.toHaveBeenCalled()
    expect(notification.session.all("global")).toEqual([expect.objectContaining({ type: "error", error: "boom" })])
  })

  it("drops a stored record 31 days old at start", async () => {
    localStorage.setItem(
      "agentry.global.dat:notification",
      JSON.stringify({ list: [rec(Date.now() - 31 * DAY), rec(Date.now() - DAY, { session: "recent" })] }),
    )
    const { notification } = await mount()
    await vi.waitFor(() => expect(notification.session.all("s")).toHaveLength(0))
    expect(notification.session.all("recent")).toHaveLength(1)
  })
})
