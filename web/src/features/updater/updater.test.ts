import { createRoot, createSignal } from "solid-js"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { englishDesktop } from "../../i18n/dictionaries"
import { makeTranslate } from "../../i18n/translate"
import en from "../../i18n/app/en.json"
import { createUpdater, RELAUNCH_WAIT_MS, type UpdaterDeps } from "../../platform/updater"
import type { ToastOptions } from "../../ui/toast"
import { startUpdateDownload } from "./download"
import { createUpdatePoll, POLL_INTERVAL_MS, type OfferAnswer } from "./poll"
import { runUpdater } from "./run-updater"

const appT = makeTranslate(() => en)
const desktopT = makeTranslate(() => englishDesktop)

type Handler = (args: Record<string, unknown> | undefined) => unknown

/** A bridge of scripted commands that records every call; events go to the listened channel. */
function fakeNative(handlers: Record<string, Handler>) {
  const calls: { command: string; args?: Record<string, unknown> }[] = []
  const listeners = new Map<string, (message: { event: string; id: number; payload: unknown }) => void>()
  const deps: Partial<UpdaterDeps> & { invoke: UpdaterDeps["invoke"] } = {
    enabled: true,
    os: () => "linux",
    sleep: async () => {},
    invoke: (async (command: string, args?: Record<string, unknown>) => {
      calls.push({ command, args })
      const handler = handlers[command]
      if (!handler) return null
      return handler(args)
    }) as UpdaterDeps["invoke"],
    listen: (async (event: string, handler: (message: { event: string; id: number; payload: unknown }) => void) => {
      listeners.set(event, handler)
      return () => listeners.delete(event)
    }) as UpdaterDeps["listen"],
  }
  const emit = (channel: unknown, payload: unknown) => listeners.get(String(channel))?.({ event: String(channel), id: 1, payload })
  return { calls, deps, emit, commands: () => calls.map((c) => c.command), listening: () => listeners.size }
}

const offered = { rid: 7, version: "0.2.0", body: "* Faster" }

describe("the page's updater", () => {
  it("with the switch off never asks the plugin and refuses to update", async () => {
    const native = fakeNative({ "plugin:updater|check": () => offered })
    const updater = createUpdater({ ...native.deps, enabled: false })
    expect(await updater.checkUpdate()).toEqual({ updateAvailable: false })
    await expect(updater.update()).rejects.toThrow("Updater not available")
    expect(native.calls).toEqual([])
  })

  it("treats a failed or empty check as no update, and refuses to update without an offer", async () => {
    for (const check of [() => null, () => Promise.reject("offline")]) {
      const native = fakeNative({ "plugin:updater|check": check })
      const updater = createUpdater(native.deps)
      expect(await updater.checkUpdate()).toEqual({ updateAvailable: false })
      await expect(updater.update()).rejects.toThrow("Updater not available")
    }
  })

  it("downloads what was offered, stops the server, installs, relaunches and waits", async () => {
    const sleep = vi.fn(async () => {})
    const progress: [number, number][] = []
    const native = fakeNative({
      "plugin:updater|check": () => offered,
      "plugin:updater|download": (args) => {
        native.emit(args?.onEvent, { event: "Progress", data: { chunkLength: 5 } })
        native.emit(args?.onEvent, { event: "Started", data: { contentLength: 100 } })
        native.emit(args?.onEvent, { event: "Progress", data: { chunkLength: 60 } })
        native.emit(args?.onEvent, { event: "Finished" })
        return null
      },
    })
    const updater = createUpdater({ ...native.deps, sleep })
    expect(await updater.checkUpdate()).toEqual({ updateAvailable: true, version: "0.2.0", body: "* Faster" })
    await updater.update((chunk, total) => progress.push([chunk, total]))
    expect(progress).toEqual([
      [5, 0],
      [60, 100],
    ])
    expect(native.commands()).toEqual([
      "plugin:updater|check",
      "plugin:updater|download",
      "kill_sidecar",
      "plugin:updater|install",
      "plugin:process|restart",
    ])
    expect(native.calls[1].args?.rid).toBe(7)
    expect(native.calls[3].args).toEqual({ rid: 7 })
    expect(sleep).toHaveBeenCalledWith(RELAUNCH_WAIT_MS)
    expect(native.listening()).toBe(0)
  })

  it("leaves the relaunch to the installer on Windows, and ignores a failing kill_sidecar", async () => {
    const native = fakeNative({
      "plugin:updater|check": () => offered,
      kill_sidecar: () => Promise.reject("no server"),
    })
    const updater = createUpdater({ ...native.deps, os: () => "windows" })
    await updater.checkUpdate()
    await updater.update()
    expect(native.commands()).not.toContain("plugin:process|restart")
    expect(native.commands()).toContain("plugin:updater|install")
  })
})

describe("the periodic check", () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function setup(options: { enabled?: boolean; ready?: boolean } = {}) {
    const [enabled, setEnabled] = createSignal(options.enabled ?? true)
    const [ready, setReady] = createSignal(options.ready ?? true)
    const checkUpdate = vi.fn(async () => ({ updateAvailable: true, version: "0.2.0", body: "notes" }))
    const offers: OfferAnswer[] = []
    const startDownload = vi.fn()
    const dispose = createRoot((dispose) => {
      createUpdatePoll({ ready, enabled, checkUpdate, startDownload, offer: (_found, answer) => offers.push(answer) })
      return dispose
    })
    return { setEnabled, setReady, checkUpdate, offers, startDownload, dispose }
  }

  it("checks at once and every ten minutes, never stacking a second offer on an open one", async () => {
    const run = setup()
    await vi.advanceTimersByTimeAsync(0)
    expect(run.checkUpdate).toHaveBeenCalledTimes(1)
    expect(run.offers).toHaveLength(1)

    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1)
    expect(run.checkUpdate).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(run.checkUpdate).toHaveBeenCalledTimes(2)
    expect(run.offers).toHaveLength(1) // still open

    run.offers[0].dismiss()
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(run.offers).toHaveLength(2) // the same update, offered again

    run.offers[1].install()
    run.offers[1].dismiss() // a late close after the answer changes nothing
    expect(run.startDownload).toHaveBeenCalledTimes(1)
    run.dispose()
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3)
    expect(run.checkUpdate).toHaveBeenCalledTimes(3)
  })

  it("follows the setting: off sends nothing, on checks at once, off again stops", async () => {
    const run = setup({ enabled: false, ready: false })
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2)
    run.setReady(true)
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(run.checkUpdate).not.toHaveBeenCalled()
    expect(run.offers).toHaveLength(0)

    run.setEnabled(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(run.checkUpdate).toHaveBeenCalledTimes(1)

    run.setEnabled(false)
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3)
    expect(run.checkUpdate).toHaveBeenCalledTimes(1)
    run.dispose()
  })
})

describe("the download toast", () => {
  function toasts() {
    const shown: { id: number; options: ToastOptions }[] = []
    const dismissed: number[] = []
    return {
      shown,
      dismissed,
      toast: {
        show: (options: ToastOptions) => shown.push({ id: shown.length + 1, options }),
        dismiss: (id: number) => void dismissed.push(id),
      },
    }
  }

  it("stays at 0% while the length is unknown, then hands over to the installing toast and restarts", async () => {
    const ui = toasts()
    const seen: string[] = []
    const restart = vi.fn(async () => {})
    const native = fakeNative({
      "plugin:updater|check": () => offered,
      "plugin:updater|download": (args) => {
        native.emit(args?.onEvent, { event: "Started", data: { contentLength: null } })
        for (const chunk of [40, 40, 40]) {
          native.emit(args?.onEvent, { event: "Progress", data: { chunkLength: chunk } })
          seen.push(String(ui.shown[0].options.description))
        }
        return null
      },
    })
    const updater = createUpdater(native.deps)
    await updater.checkUpdate()
    await startUpdateDownload({ update: (cb) => updater.update(cb), restart, toast: ui.toast, t: appT })
    expect(seen).toEqual(["Download progress: 0%", "Download progress: 0%", "Download progress: 0%"])
    expect(ui.shown[0].options).toMatchObject({ persistent: true, icon: "download", title: "Downloading update" })
    expect(ui.dismissed).toEqual([1])
    expect(ui.shown[1].options).toMatchObject({
      persistent: true,
      title: "Installing update",
      description: "Download complete, installing and restarting...",
    })
    expect(restart).toHaveBeenCalledTimes(1)
  })

  it("shows the percentage of a known length, capped at 100", async () => {
    const ui = toasts()
    const seen: string[] = []
    const update = async (onProgress: (chunk: number, total: number) => void) => {
      for (const [chunk, total] of [
        [10, 300],
        [100, 300],
        [300, 300],
      ]) {
        onProgress(chunk, total)
        seen.push(String(ui.shown[0].options.description))
      }
    }
    await startUpdateDownload({ update, restart: async () => {}, toast: ui.toast, t: appT })
    expect(seen).toEqual(["Download progress: 3%", "Download progress: 37%", "Download progress: 100%"])
  })

  it("ends a failed download or install in the error toast without restarting", async () => {
    const ui = toasts()
    const restart = vi.fn(async () => {})
    const native = fakeNative({
      "plugin:updater|check": () => offered,
      "plugin:updater|install": () => Promise.reject("the update was refused: bad signature"),
    })
    const updater = createUpdater(native.deps)
    await updater.checkUpdate()
    await startUpdateDownload({ update: (cb) => updater.update(cb), restart, toast: ui.toast, t: appT })
    expect(ui.dismissed).toEqual([1])
    expect(ui.shown[1].options).toMatchObject({
      variant: "error",
      title: "Update failed",
      description: "An error occurred while downloading or installing the update. Please try again later.",
    })
    expect(restart).not.toHaveBeenCalled()
  })
})

describe("the menu's update flow", () => {
  const fail = () => Promise.reject("boom")
  const cases: { name: string; handlers: Record<string, Handler>; shown: string[]; ends: string }[] = [
    { name: "check fails", handlers: { "plugin:updater|check": fail }, shown: ["Update Check Failed: Failed to check for updates"], ends: "plugin:updater|check" },
    {
      name: "no update",
      handlers: { "plugin:updater|check": () => null },
      shown: ["No Update Available: You are already using the latest version of Zentil"],
      ends: "plugin:updater|check",
    },
    {
      name: "download fails",
      handlers: { "plugin:updater|check": () => offered, "plugin:updater|download": fail },
      shown: ["Update Failed: Failed to download update"],
      ends: "plugin:updater|download",
    },
    {
      name: "user declines",
      handlers: { "plugin:updater|check": () => offered, "plugin:dialog|ask": () => false },
      shown: [],
      ends: "plugin:dialog|ask",
    },
    {
      name: "install fails",
      handlers: { "plugin:updater|check": () => offered, "plugin:dialog|ask": () => true, "plugin:updater|install": fail },
      shown: ["Update Failed: Failed to install update"],
      ends: "plugin:updater|install",
    },
  ]
  it.each(cases)("$name: tells the user and stops", async ({ handlers, shown, ends }) => {
    const native = fakeNative(handlers)
    await runUpdater({}, { invoke: native.deps.invoke, t: desktopT, os: () => "macos", ready: async () => {} })
    const messages = native.calls
      .filter((c) => c.command === "plugin:dialog|message")
      .map((c) => `${c.args?.title}: ${c.args?.message}`)
    expect(messages).toEqual(shown)
    const commands = native.commands().filter((c) => c !== "plugin:dialog|message")
    expect(commands.at(-1)).toBe(ends)
    expect(commands).not.toContain("plugin:process|restart")
  })

  it("asks before installing, stops the server around the install and relaunches", async () => {
    const native = fakeNative({ "plugin:updater|check": () => offered, "plugin:dialog|ask": () => true })
    await runUpdater({}, { invoke: native.deps.invoke, t: desktopT, os: () => "macos", ready: async () => {} })
    expect(native.commands()).toEqual([
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:dialog|ask",
      "kill_sidecar",
      "plugin:updater|install",
      "kill_sidecar",
      "plugin:process|restart",
    ])
    expect(native.calls[2].args).toEqual({
      title: "Update Downloaded",
      message: "Version 0.2.0 of Zentil has been downloaded, would you like to install it and relaunch?",
    })
  })
})
