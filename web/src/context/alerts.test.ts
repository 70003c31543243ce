import { describe, expect, it, vi } from "vitest"
import { createAlerts, type AlertDeps } from "./alerts"
import { streamed } from "./test-support"

function setup(overrides: Partial<AlertDeps> = {}) {
  let clock = 1_000_000
  let nextToast = 0
  const deps = {
    t: (key: string, params?: Record<string, string | number>) =>
      params ? `${key}(${Object.values(params).join(",")})` : key,
    sounds: { permissions: () => "staplebops-02" },
    notifications: { agent: () => true, permissions: () => true },
    notify: vi.fn(async () => {}),
    showToast: vi.fn(() => ++nextToast),
    dismissToast: vi.fn(),
    findSession: (_d: string, id: string) =>
      ({ s1: { id: "s1", title: "Fix bug" }, child: { id: "child", parentID: "s1" } })[id],
    viewing: () => ({}),
    navigate: vi.fn(),
    sessionPath: (d: string, id: string) => `${d}#${id}`,
    now: () => clock,
    play: vi.fn(),
    ...overrides,
  }
  return { deps, alerts: createAlerts(deps), tick: (ms: number) => (clock += ms) }
}

const permission = (sessionID: string) => streamed("permission.asked", { sessionID })

describe("permission and question alerts", () => {
  it("two permission requests of one session within 5 s give one sound, one notification and one toast", () => {
    const { deps, alerts, tick } = setup()
    alerts.handle("/home/u/proj", permission("s1"))
    tick(4999)
    alerts.handle("/home/u/proj", permission("s1"))
    expect(deps.play).toHaveBeenCalledTimes(1)
    expect(deps.notify).toHaveBeenCalledWith(
      "notification.permission.title",
      "notification.permission.description(Fix bug,proj)",
      "/home/u/proj#s1",
    )
    expect(deps.notify).toHaveBeenCalledTimes(1)
    expect(deps.showToast).toHaveBeenCalledTimes(1)
    tick(1)
    alerts.handle("/home/u/proj", permission("s1"))
    expect(deps.dismissToast).toHaveBeenCalledWith(1)
    expect(deps.showToast).toHaveBeenCalledTimes(2)
  })

  it("questions play no sound; looking at the session or its parent shows no toast; auto-accepted ones nothing", () => {
    const viewing = { directory: "/p", session: "s1" }
    const { deps, alerts } = setup({ viewing: () => viewing, autoAccepted: (_d, e) => e.type === "permission.asked" && e.properties?.sessionID === "auto" })
    alerts.handle("/p", streamed("question.asked", { sessionID: "s1" }))
    alerts.handle("/p", permission("child"))
    alerts.handle("/p", permission("auto"))
    expect(deps.play).toHaveBeenCalledTimes(1)
    expect(deps.notify).toHaveBeenCalledTimes(2)
    expect(deps.showToast).not.toHaveBeenCalled()
  })

  it("opening a session dismisses its alerts and its children's and forgets their times", () => {
    const dismissToast = vi.fn()
    const { deps, alerts } = setup({ dismissToast })
    alerts.handle("/p", permission("s1"))
    alerts.handle("/p", permission("child"))
    alerts.handle("/q", permission("s1"))
    alerts.opened("/p", "s1")
    expect(dismissToast.mock.calls.map((c) => c[0]).sort()).toEqual([1, 2])
    alerts.handle("/p", permission("s1"))
    expect(deps.showToast).toHaveBeenCalledTimes(4)
  })
})
