import { cleanup, fireEvent, render, waitFor } from "@solidjs/testing-library"
import type { JSX } from "solid-js"
import { afterEach, describe, expect, it, vi } from "vitest"
import { LanguageProvider } from "../../context/language"
import { installFakeBridge, removeFakeBridge, settle } from "./fake-bridge"
import { resetOsTypeForTests } from "./os"
import { Titlebar, TitlebarMount } from "./titlebar"
import { WindowControlsCorner } from "./window-controls"
import { handleZoomKey, resetZoomForTests } from "./zoom"

function windowBridge(maximized = false) {
  const state = { maximized }
  const bridge = installFakeBridge({
    "plugin:window|start_dragging": () => null,
    "plugin:window|minimize": () => null,
    "plugin:window|close": () => null,
    "plugin:window|is_maximized": () => state.maximized,
    "plugin:window|toggle_maximize": () => void (state.maximized = !state.maximized),
    "plugin:webview|set_webview_zoom": () => null,
  })
  return { bridge, state }
}

async function show(os: "linux" | "windows" | "macos", content: () => JSX.Element) {
  resetOsTypeForTests(os)
  const view = render(() => <LanguageProvider>{content()}</LanguageProvider>)
  await waitFor(() => expect(view.container.firstElementChild).not.toBeNull())
  return view
}

async function mount(os: "linux" | "windows" | "macos", onToggleMenu = () => {}) {
  const view = await show(os, () => <Titlebar onToggleMenu={onToggleMenu} />)
  const header = view.container.querySelector<HTMLElement>('[data-component="titlebar"]')!
  return { ...view, header }
}

const press = (target: Element, init: MouseEventInit = { button: 0, buttons: 1 }) => {
  const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

afterEach(() => {
  cleanup()
  removeFakeBridge()
  resetOsTypeForTests()
  resetZoomForTests()
})

describe("Titlebar", () => {
  it("offers the three mount points and the menu button", async () => {
    const onToggleMenu = vi.fn()
    windowBridge()
    const { header } = await mount("linux", onToggleMenu)
    for (const id of ["agentry-titlebar-left", "agentry-titlebar-center", "agentry-titlebar-right"]) {
      expect(header.querySelector(`#${id}`)).not.toBeNull()
    }
    const menu = header.querySelector<HTMLButtonElement>('[data-action="toggle-menu"]')!
    expect(menu.getAttribute("aria-label")).toBe("Toggle menu")
    fireEvent.click(menu)
    expect(onToggleMenu).toHaveBeenCalledTimes(1)
  })

  it("shows a page's controls in its zone, and no menu button without a sidebar to toggle", async () => {
    windowBridge()
    const view = await show("linux", () => (
      <>
        <Titlebar />
        <TitlebarMount zone="right">
          <button data-testid="page-control">Share</button>
        </TitlebarMount>
      </>
    ))
    await waitFor(() => expect(view.getByTestId("page-control").closest("#agentry-titlebar-right")).not.toBeNull())
    expect(view.container.querySelector('[data-action="toggle-menu"]')).toBeNull()
  })

  it.each([
    ["the bar itself", (h: HTMLElement) => h, true],
    ["the centre zone", (h: HTMLElement) => h.querySelector("#agentry-titlebar-center")!, true],
    ["a label a page put in a zone", (h: HTMLElement) => h.querySelector("#agentry-titlebar-left")!.appendChild(document.createElement("span")), true],
    ["the menu button's icon", (h: HTMLElement) => h.querySelector('[data-action="toggle-menu"] svg')!, false],
    ["a window control", (h: HTMLElement) => h.querySelector('[data-action="close"]')!, false],
    ["a link", (h: HTMLElement) => h.querySelector("#agentry-titlebar-right")!.appendChild(document.createElement("a")), false],
    ["a text field", (h: HTMLElement) => h.querySelector("#agentry-titlebar-center")!.appendChild(document.createElement("input")), false],
    [
      "a menu item",
      (h: HTMLElement) => {
        const item = h.querySelector("#agentry-titlebar-right")!.appendChild(document.createElement("div"))
        item.setAttribute("role", "menuitem")
        return item.appendChild(document.createElement("span"))
      },
      false,
    ],
    [
      "editable text",
      (h: HTMLElement) => {
        const box = h.querySelector("#agentry-titlebar-center")!.appendChild(document.createElement("div"))
        box.setAttribute("contenteditable", "true")
        return box
      },
      false,
    ],
  ])("a primary press on %s starts a window drag: %s", async (_, pick, drags) => {
    const { bridge } = windowBridge()
    const { header } = await mount("linux")
    await settle()
    bridge.calls.length = 0
    const event = press(pick(header))
    await settle()
    expect(bridge.commands().includes("plugin:window|start_dragging")).toBe(drags)
    expect(event.defaultPrevented).toBe(drags)
  })

  it("does not drag on other buttons or with several buttons held", async () => {
    const { bridge } = windowBridge()
    const { header } = await mount("windows")
    press(header, { button: 2, buttons: 2 })
    press(header, { button: 0, buttons: 3 })
    await settle()
    expect(bridge.commands()).not.toContain("plugin:window|start_dragging")
  })

  it("ignores a failed drag", async () => {
    const { bridge } = windowBridge()
    bridge.handlers["plugin:window|start_dragging"] = () => {
      throw "no pointer grab"
    }
    const { header } = await mount("linux")
    expect(() => press(header)).not.toThrow()
    await settle()
  })
})

describe("window controls", () => {
  it("minimise, maximise/restore and close act on the main window", async () => {
    const { bridge, state } = windowBridge()
    const { header } = await mount("linux")
    await settle()
    const button = (action: string) => header.querySelector<HTMLButtonElement>(`[data-action="${action}"]`)!
    expect(button("toggle-maximize").getAttribute("aria-label")).toBe("Maximize")

    bridge.calls.length = 0
    fireEvent.click(button("minimize"))
    fireEvent.click(button("toggle-maximize"))
    await settle()
    expect(state.maximized).toBe(true)
    expect(button("toggle-maximize").getAttribute("aria-label")).toBe("Restore")
    fireEvent.click(button("close"))
    await settle()
    expect(bridge.calls).toEqual([
      { command: "plugin:window|minimize", args: { label: "main" } },
      { command: "plugin:window|toggle_maximize", args: { label: "main" } },
      { command: "plugin:window|is_maximized", args: { label: "main" } },
      { command: "plugin:window|close", args: { label: "main" } },
    ])
  })

  it("follows a maximise done by the window manager", async () => {
    const { bridge, state } = windowBridge(true)
    const { header } = await mount("linux")
    await settle()
    const toggle = header.querySelector('[data-action="toggle-maximize"]')!
    expect(toggle.getAttribute("aria-label")).toBe("Restore")
    state.maximized = false
    bridge.calls.length = 0
    for (let i = 0; i < 20; i++) window.dispatchEvent(new Event("resize"))
    await settle()
    expect(toggle.getAttribute("aria-label")).toBe("Maximize")
    // a burst of resize events asks at most twice: once now, once for the events meanwhile
    expect(bridge.commands().filter((c) => c === "plugin:window|is_maximized").length).toBeLessThanOrEqual(2)
  })

  it("are drawn by the system on macOS, where the bar keeps its size at any zoom", async () => {
    windowBridge()
    const { header } = await mount("macos")
    expect(header.querySelector('[data-component="window-controls"] button')).toBeNull()
    const space = header.querySelector<HTMLElement>('[data-slot="titlebar-window-buttons-space"]')!
    expect(space.style.width).toBe("72px")
    for (let i = 0; i < 3; i++) handleZoomKey(new KeyboardEvent("keydown", { key: "+", metaKey: true }))
    expect(space.style.width).toBe(`${72 / 1.6}px`)
    expect(header.style.minHeight).toBe(`${40 / 1.6}px`)
  })

  it("stand in the corner of the views shown before the frame", async () => {
    windowBridge()
    const view = await show("linux", () => <WindowControlsCorner />)
    const corner = view.container.querySelector('[data-component="window-controls-corner"]')!
    expect(corner.querySelectorAll("[data-slot=window-control]")).toHaveLength(3)
  })
})
