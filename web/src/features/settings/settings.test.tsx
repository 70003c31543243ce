import { cleanup, fireEvent, screen, waitFor } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { flushAll } from "../../platform/storage"
import { mountContexts } from "../../testing/harness"
import { DialogSettings } from "./dialog-settings"

beforeEach(() => {
  localStorage.clear()
  vi.stubGlobal("matchMedia", (q: string) => ({ media: q, matches: false, addEventListener() {}, removeEventListener() {} }))
})
afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
})

const stored = () => JSON.parse(localStorage.getItem("default.dat:settings.v3") ?? "null")

describe("settings store", () => {
  it("a stored record without sounds reads the default sounds and keeps its other fields", async () => {
    localStorage.setItem("default.dat:settings.v3", JSON.stringify({ notifications: { agent: false }, appearance: { font: "hack" } }))
    const { settings } = await mountContexts()
    expect(settings.sounds.agent()).toBe("staplebops-01")
    expect(settings.sounds.permissions()).toBe("staplebops-02")
    expect(settings.sounds.errors()).toBe("nope-03")
    expect(settings.notifications.agent()).toBe(false)
    expect(settings.notifications.permissions()).toBe(true)
    expect(settings.appearance.font()).toBe("hack")
    expect(document.documentElement.style.getPropertyValue("--font-family-mono")).toMatch(/^"Hack Nerd Font"/)
  })

  it("a corrupt record leaves the defaults in place", async () => {
    localStorage.setItem("default.dat:settings.v3", "{{{")
    const { settings } = await mountContexts()
    expect(settings.notifications.errors()).toBe(false)
    expect(settings.appearance.font()).toBe("ibm-plex-mono")
  })

  it("writes changes through the store; resetting an id without an override changes nothing", async () => {
    const { settings } = await mountContexts()
    settings.notifications.setErrors(true)
    settings.keybinds.set("sidebar.toggle", "mod+y")
    settings.keybinds.reset("nothing.here")
    await flushAll()
    expect(stored().notifications.errors).toBe(true)
    expect(stored().keybinds).toEqual({ "sidebar.toggle": "mod+y" })
    settings.keybinds.resetAll()
    await flushAll()
    expect(stored().keybinds).toEqual({})
    settings.keybinds.set("__proto__", "mod+x")
    expect(settings.keybinds.get("__proto__")).toBeUndefined()
    expect(settings.keybinds.get("constructor")).toBeUndefined()
  })
})

describe("settings dialog", () => {
  it("shows every setting of the General page", async () => {
    const { dialog } = await mountContexts()
    dialog.show(() => <DialogSettings />)
    await screen.findByText("General")
    for (const text of [
      "Appearance",
      "Theme mode",
      "Choose the display mode for the interface",
      "Light",
      "Dark",
      "System notifications",
      "Show system notification when a permission is required",
      "Sound effects",
      "Play sound when an error occurs",
    ]) {
      expect(screen.getAllByText(text).length, text).toBeGreaterThan(0)
    }
    expect(document.querySelectorAll('[data-component="switch"]')).toHaveLength(3)
    expect(document.querySelectorAll('[data-component="select"]')).toHaveLength(5)
    expect(screen.getAllByText("IBM Plex Mono").length).toBeGreaterThan(0)
    expect(screen.getAllByText("English").length).toBeGreaterThan(0)
    expect(screen.getAllByText("Staplebops 01").length).toBeGreaterThan(0)
  })

  it("choosing Dark while the scheme is 'system' fixes and stores 'dark'; a switch stores its setting", async () => {
    const { dialog, theme, settings } = await mountContexts()
    expect(theme.colorScheme()).toBe("system")
    dialog.show(() => <DialogSettings />)
    const dark = (await screen.findByText("Dark")).closest("button")!
    fireEvent.click(dark)
    expect(theme.colorScheme()).toBe("dark")
    expect(localStorage.getItem("zentil-color-scheme")).toBe("dark")
    expect(document.documentElement.getAttribute("data-color-scheme")).toBe("dark")
    await waitFor(() => expect(dark.hasAttribute("data-selected")).toBe(true))

    const errors = screen.getAllByLabelText("Errors").find((el) => el.tagName === "INPUT") as HTMLInputElement
    expect(errors.checked).toBe(false)
    fireEvent.click(errors)
    await waitFor(() => expect(settings.notifications.errors()).toBe(true))
  })
})
