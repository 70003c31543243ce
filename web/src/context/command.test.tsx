import { cleanup } from "@solidjs/testing-library"
import { createRoot } from "solid-js"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { mountContexts, press } from "../testing/harness"
import { CLOSE_DELAY_MS } from "../ui/dialog-stack"
import type { CommandOption } from "./command"

beforeEach(() => localStorage.clear())
afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

function registerIn(ctx: Awaited<ReturnType<typeof mountContexts>>, commands: CommandOption[]) {
  return createRoot((dispose) => {
    ctx.command.register(() => commands)
    return dispose
  })
}

describe("keybinds", () => {
  it("dispatch by signature, stay off while a dialog is open, and come back after it closes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const ctx = await mountContexts()
    const toggle = vi.fn()
    registerIn(ctx, [{ id: "sidebar.toggle", title: "Toggle sidebar", keybind: "mod+b", onSelect: toggle }])

    const ev = press("b", { ctrl: true })
    expect(toggle).toHaveBeenCalledWith("keybind")
    expect(ev.defaultPrevented).toBe(true)

    ctx.dialog.show(() => <div>dialog</div>)
    press("b", { ctrl: true })
    expect(toggle).toHaveBeenCalledTimes(1)

    ctx.dialog.close()
    vi.advanceTimersByTime(CLOSE_DELAY_MS)
    press("b", { ctrl: true })
    expect(toggle).toHaveBeenCalledTimes(2)
  })

  it("honour overrides: 'none' removes a shortcut, two alternatives give two, the display shows the first", async () => {
    const ctx = await mountContexts()
    const a = vi.fn()
    const b = vi.fn()
    registerIn(ctx, [
      { id: "a", title: "A", keybind: "mod+b", onSelect: a },
      { id: "b", title: "B", keybind: "mod+k", onSelect: b },
    ])
    ctx.settings.keybinds.set("a", "none")
    ctx.settings.keybinds.set("b", "alt+1, alt+2")
    press("b", { ctrl: true })
    press("k", { ctrl: true })
    expect(a).not.toHaveBeenCalled()
    expect(b).not.toHaveBeenCalled()
    press("1", { alt: true })
    press("2", { alt: true })
    expect(b).toHaveBeenCalledTimes(2)
    expect(ctx.command.keybind("b")).toBe("Alt+1")
    expect(ctx.command.keybind("a")).toBe("")
  })

  it("let the newest registration win an id and the first option keep a signature; suspension turns keys off", async () => {
    const ctx = await mountContexts()
    const older = vi.fn()
    const newer = vi.fn()
    const other = vi.fn()
    registerIn(ctx, [{ id: "x", title: "old", keybind: "mod+j", onSelect: older }])
    registerIn(ctx, [
      { id: "x", title: "new", keybind: "mod+j", onSelect: newer },
      { id: "y", title: "y", keybind: "mod+j", onSelect: other },
    ])
    press("j", { ctrl: true })
    expect(newer).toHaveBeenCalledOnce()
    expect(older).not.toHaveBeenCalled()
    expect(other).not.toHaveBeenCalled()

    ctx.command.keybinds(false)
    press("j", { ctrl: true })
    expect(newer).toHaveBeenCalledOnce()
    ctx.command.keybinds(true)
    press("j", { ctrl: true })
    expect(newer).toHaveBeenCalledTimes(2)
  })

  it("open the palette (file.open with source 'palette') on mod+shift+p", async () => {
    const ctx = await mountContexts()
    const open = vi.fn()
    registerIn(ctx, [{ id: "file.open", title: "Open file", keybind: "mod+p", onSelect: open }])
    press("P", { ctrl: true, shift: true })
    expect(open).toHaveBeenCalledWith("palette")
  })
})

describe("command registry", () => {
  it("repeats suggested commands in front and counts usage for frequentCommands", async () => {
    const ctx = await mountContexts()
    const run = vi.fn()
    registerIn(ctx, [
      { id: "one", title: "One", suggested: true, onSelect: run },
      { id: "two", title: "Two", onSelect: run },
      { id: "off", title: "Off", suggested: true, disabled: true },
    ])
    expect(ctx.command.options().map((o) => o.id)).toEqual(["suggested.one", "one", "two", "off"])
    expect(ctx.command.options()[0].category).toBe("Suggested")
    for (let i = 0; i < 3; i++) ctx.command.trigger("two")
    for (let i = 0; i < 10; i++) ctx.command.trigger("suggested.one")
    ctx.command.trigger("missing")
    expect(ctx.command.frequentCommands()).toEqual(["one", "two"])
    expect(run).toHaveBeenCalledTimes(13)
  })

  it("keeps a catalogue entry after the feature unmounts so its shortcut still shows", async () => {
    const ctx = await mountContexts()
    const dispose = registerIn(ctx, [{ id: "review.toggle", title: "Toggle review", keybind: "mod+shift+r" }])
    await vi.waitFor(() => expect(ctx.command.catalog().map((c) => c.id)).toContain("review.toggle"))
    dispose()
    expect(ctx.command.options()).toHaveLength(0)
    expect(ctx.command.keybind("review.toggle")).toMatch(/^(Ctrl\+Shift\+R|⇧⌘R)$/)
  })
})

describe("dialog stack", () => {
  it("replaces an open dialog at once and disposes a closed one after 100 ms", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const ctx = await mountContexts()
    const firstClosed = vi.fn()
    ctx.dialog.show(() => <p data-testid="d">first</p>, firstClosed)
    ctx.dialog.show(() => <p data-testid="d">second</p>)
    expect(firstClosed).toHaveBeenCalledOnce()
    expect(document.querySelectorAll("[data-testid=d]")).toHaveLength(1)
    expect(document.querySelector("[data-testid=d]")!.textContent).toBe("second")

    ctx.dialog.close()
    expect(ctx.dialog.closing()).toBe(true)
    expect(document.querySelector("[data-testid=d]")).not.toBeNull()
    vi.advanceTimersByTime(CLOSE_DELAY_MS)
    expect(document.querySelector("[data-testid=d]")).toBeNull()
    expect(ctx.dialog.active()).toBeUndefined()
  })

  it("closes on Escape and keeps the key from reaching the page", async () => {
    const ctx = await mountContexts()
    const onClose = vi.fn()
    const pageListener = vi.fn()
    document.addEventListener("keydown", pageListener)
    ctx.dialog.show(() => <p>d</p>, onClose)
    press("Escape")
    expect(onClose).toHaveBeenCalledOnce()
    expect(pageListener).not.toHaveBeenCalled()
    document.removeEventListener("keydown", pageListener)
  })
})
