import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library"
import { createSignal } from "solid-js"
import { afterEach, describe, expect, it, vi } from "vitest"
import type { PythonStatus } from "../../bridge/commands"
import { PythonSetupBanner } from "./python-setup-banner"
import type { KeyValueStore, PythonSetupDeps } from "./python-setup"
import type { PythonSetupProgress } from "./python-setup-state"

const installed: PythonStatus = { installed: true, python_path: "/home/u/.zentil/python-env/bin/python", version: "Python 3.12.8", uv_available: true }
const missing: PythonStatus = { installed: false, python_path: null, version: null, uv_available: true }

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

function memoryStore(initial: Record<string, unknown> = {}) {
  const data = { ...initial }
  const saved: Record<string, unknown>[] = []
  const store: KeyValueStore = {
    get: async (key) => data[key],
    set: async (key, value) => void (data[key] = value),
    save: async () => void saved.push({ ...data }),
  }
  return { store, data, saved }
}

function harness(options: { status?: PythonStatus[]; store?: ReturnType<typeof memoryStore> | "broken"; checkFails?: string } = {}) {
  const statuses = [...(options.status ?? [missing])]
  let emit: (p: PythonSetupProgress) => void = () => {}
  const held = options.store === "broken" ? undefined : (options.store ?? memoryStore())
  const setups: ReturnType<typeof deferred<PythonStatus>>[] = []
  const cancels: ReturnType<typeof deferred<null>>[] = []
  const log = { error: vi.fn() }
  const deps: PythonSetupDeps = {
    checkStatus: vi.fn(async () => {
      if (options.checkFails) throw options.checkFails
      return statuses.length > 1 ? statuses.shift()! : statuses[0]
    }),
    setup: vi.fn(() => {
      const d = deferred<PythonStatus>()
      setups.push(d)
      return d.promise
    }),
    cancel: vi.fn(() => {
      const d = deferred<null>()
      cancels.push(d)
      return d.promise
    }),
    openStore: async () => (held ? held.store : Promise.reject("no store plugin")),
    onProgress: async (handler) => {
      emit = handler
      return () => (emit = () => {})
    },
    log,
  }
  const [force, setForce] = createSignal(false)
  const view = render(() => <PythonSetupBanner forceShow={force} deps={deps} />)
  const progress = (stage: string, value: number, done = false) => emit({ stage, message: stage, progress: value, done, error: null })
  const showFromMenu = async () => {
    setForce(true)
    await settle()
    setForce(false)
    await settle()
  }
  return { deps, view, setups, cancels, progress, held, log, showFromMenu }
}

const settle = () => new Promise((r) => setTimeout(r, 0))
const text = (selector: string) => document.querySelector(selector)?.textContent ?? null
const click = (action: string) => fireEvent.click(document.querySelector(`[data-action="${action}"]`)!)

afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

describe("the set-up dialog", () => {
  it("walks an install through its stages to the ready toast, which shows once per store", async () => {
    const h = harness({ status: [missing, installed] })
    expect(await screen.findByText("配置 Python 环境")).toBeTruthy()
    expect(screen.getByText("一键安装 Python")).toBeTruthy()

    click("python-install")
    await settle()
    expect(text('[data-slot="python-stage"]')).toBe("正在准备...")
    expect(document.querySelector('[data-action="python-close"]')).toBeNull()
    for (const [stage, value, label] of [
      ["install", 0.1, "10%"],
      ["venv", 0.4, "40%"],
      ["packages", 0.6, "60%"],
      ["verify", 0.9, "90%"],
    ] as const) {
      h.progress(stage, value)
      await settle()
      expect(text('[data-slot="python-pct"]')).toBe(label)
      expect(document.querySelector('[data-slot="python-spinner"]')).not.toBeNull()
    }
    h.progress("done", 1.0, true)
    await settle()
    expect(text('[data-slot="python-stage"]')).toBe("安装完成！")
    expect(text('[data-slot="python-stage-sign"]')).toBe("✅")
    expect(document.querySelector('[data-slot="python-note"]')).toBeNull()
    expect(text('[data-slot="python-pct"]')).toBe("100%")

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] })
    h.setups[0].resolve(installed)
    for (let i = 0; i < 20; i++) await Promise.resolve()
    expect(document.querySelector('[data-component="python-ready-toast"]')).not.toBeNull()
    expect(document.querySelector('[data-component="python-setup"]')).toBeNull()
    expect(text('[data-component="python-ready-toast"]')).toContain("Python 3.12.8")
    expect(h.held!.saved).toEqual([{ python_toast_shown: true }])
    await vi.advanceTimersByTimeAsync(2999)
    expect(document.querySelector('[data-component="python-ready-toast"]')).not.toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(document.querySelector('[data-component="python-ready-toast"]')).toBeNull()
    h.view.unmount()
    vi.useRealTimers()

    // A later start with the same store: Python installed, no toast.
    harness({ status: [installed], store: h.held })
    await settle()
    await settle()
    expect(document.querySelector('[data-component="python-ready-toast"]')).toBeNull()
  })

  it("shows a half-way failure with close and retry; retry keeps the last stage until new events", async () => {
    const h = harness()
    await screen.findByText("一键安装 Python")
    click("python-install")
    h.progress("packages", 0.6)
    h.setups[0].reject("Failed to install packages: uv command failed: no network\n\n")
    await settle()
    expect(document.querySelector('[data-slot="python-intro"]')).not.toBeNull()
    expect(text('[data-slot="python-error"]')).toBe("Failed to install packages: uv command failed: no network\n\n")
    expect(screen.getByText("关闭")).toBeTruthy()
    expect(document.querySelector('[data-action="python-never-remind"]')).toBeNull()

    click("python-install")
    await settle()
    expect(screen.getByText("取消安装")).toBeTruthy()
    expect(text('[data-slot="python-stage"]')).toBe("正在安装基础包...")
    expect(text('[data-slot="python-pct"]')).toBe("60%")
    expect(document.querySelector('[data-slot="python-error"]')).toBeNull()
    expect(h.deps.setup).toHaveBeenCalledTimes(2)
  })

  it("cancels: the button locks, a set-up failure during the cancel is not shown, retry starts again", async () => {
    const h = harness()
    await screen.findByText("一键安装 Python")
    click("python-install")
    h.progress("install", 0.1)
    await settle()
    click("python-cancel")
    await settle()
    const button = document.querySelector<HTMLButtonElement>('[data-action="python-cancel"]')!
    expect(button.textContent).toBe("取消中...")
    expect(button.disabled).toBe(true)
    // A second press while the first is in flight does nothing.
    fireEvent.click(button)
    expect(h.deps.cancel).toHaveBeenCalledTimes(1)

    h.setups[0].reject("uv command failed: killed")
    await settle()
    h.progress("cancelled", 0)
    h.cancels[0].resolve(null)
    await settle()
    expect(text('[data-slot="python-error"]')).toBe("安装已取消")
    expect(screen.getByText("重试")).toBeTruthy()
    expect(document.querySelector('[data-slot="python-spinner"]')).toBeNull()

    click("python-install")
    await settle()
    expect(text('[data-slot="python-stage-sign"]')).toBe("⚠️")
    h.progress("install", 0.1)
    await settle()
    expect(text('[data-slot="python-pct"]')).toBe("10%")
  })

  it("keeps the progress view and the cancel button when the cancel fails", async () => {
    const h = harness()
    await screen.findByText("一键安装 Python")
    click("python-install")
    await settle()
    click("python-cancel")
    h.cancels[0].reject("Failed to remove Python environment: busy")
    await settle()
    expect(text('[data-slot="python-error"]')).toBe("取消失败")
    expect(screen.getByText("取消安装")).toBeTruthy()
    expect(h.log.error).toHaveBeenCalledWith("Failed to cancel:", "Failed to remove Python environment: busy")
  })

  it("a set-up that fails after its cancel completed keeps the cancel notice", async () => {
    const h = harness()
    await screen.findByText("一键安装 Python")
    click("python-install")
    await settle()
    click("python-cancel")
    h.cancels[0].resolve(null)
    await settle()
    expect(text('[data-slot="python-error"]')).toBe("安装已取消")
    // the shell stops the running set-up, which then fails with its own text
    h.progress("cancelled", 0)
    h.setups[0].reject("Installation cancelled by user")
    await settle()
    expect(text('[data-slot="python-error"]')).toBe("安装已取消")
    // a new attempt that fails on its own shows its failure
    click("python-install")
    await settle()
    h.setups[1].reject("Failed to create venv: uv command failed: gone")
    await settle()
    expect(text('[data-slot="python-error"]')).toBe("Failed to create venv: uv command failed: gone")
  })

  it("a verification that finds nothing returns to the introduction without an error", async () => {
    const h = harness({ status: [missing] })
    await screen.findByText("一键安装 Python")
    click("python-install")
    h.progress("verify", 0.9)
    h.setups[0].resolve(missing)
    await settle()
    await settle()
    expect(screen.getByText("一键安装 Python")).toBeTruthy()
    expect(document.querySelector('[data-slot="python-error"]')).toBeNull()
    expect(h.deps.checkStatus).toHaveBeenCalledTimes(2)
  })
})

describe("reminders and the help menu", () => {
  it("never remind is stored; the help menu still brings the dialog back", async () => {
    const store = memoryStore()
    const h = harness({ store })
    await screen.findByText("不再提醒")
    click("python-never-remind")
    await settle()
    expect(document.querySelector('[data-component="python-setup"]')).toBeNull()
    expect(store.saved).toEqual([{ python_never_remind: true }])
    h.view.unmount()

    const again = harness({ store })
    await settle()
    await settle()
    expect(document.querySelector('[data-component="python-setup"]')).toBeNull()
    await again.showFromMenu()
    expect(document.querySelector('[data-component="python-setup"]')).not.toBeNull()
    expect(again.deps.checkStatus).toHaveBeenCalledTimes(2)
  })

  it("remind later stores nothing", async () => {
    const store = memoryStore()
    harness({ store })
    await screen.findByText("下次提醒我")
    click("python-remind-later")
    await settle()
    expect(document.querySelector('[data-component="python-setup"]')).toBeNull()
    expect(store.saved).toEqual([])
  })

  it("the help menu shows the status card when installed; its backdrop and button close it, its inside does not", async () => {
    const store = memoryStore({ python_toast_shown: true })
    const h = harness({ status: [installed], store })
    await settle()
    expect(document.querySelector('[data-component="python-status"]')).toBeNull()
    await h.showFromMenu()
    expect(text('[data-slot="python-version"]')).toBe("版本：Python 3.12.8")
    expect(text('[data-slot="python-path"]')).toBe("路径：/home/u/.zentil/python-env/bin/python")
    fireEvent.click(document.querySelector('[data-slot="python-status-card"]')!)
    expect(document.querySelector('[data-component="python-status"]')).not.toBeNull()
    fireEvent.click(document.querySelector('[data-component="python-status"]')!)
    expect(document.querySelector('[data-component="python-status"]')).toBeNull()
  })

  it("a failed status check offers the install; a store that cannot open is logged and never remind is not saved", async () => {
    const h = harness({ store: "broken", checkFails: "Cannot determine home directory" })
    await screen.findByText("一键安装 Python")
    await settle()
    expect(h.log.error).toHaveBeenCalledWith("[PythonSetup] checkPythonStatus failed:", "Cannot determine home directory")
    expect(h.log.error).toHaveBeenCalledWith("[PythonSetup] Failed to load store:", "no store plugin")
    click("python-never-remind")
    await settle()
    expect(document.querySelector('[data-component="python-setup"]')).toBeNull()
  })
})
