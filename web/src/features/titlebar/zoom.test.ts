import { afterEach, beforeEach, describe, expect, it } from "vitest"
import { installFakeBridge, removeFakeBridge, settle } from "./fake-bridge"
import { resetOsTypeForTests } from "./os"
import { handleZoomKey, nextZoom, resetZoomForTests, webviewZoom } from "./zoom"

const press = (key: string, mods: { ctrl?: boolean; meta?: boolean } = {}) => {
  const event = new KeyboardEvent("keydown", { key, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, cancelable: true })
  handleZoomKey(event)
  return event
}

describe("zoom steps", () => {
  it.each([
    { from: 1, keys: "+++++", to: 2 },
    { from: 1, keys: "=====", to: 2 },
    { from: 0.2, keys: "-", to: 0.2 },
    { from: 0.4, keys: "--", to: 0.2 },
    { from: 9.9, keys: "+", to: 10 },
    { from: 10, keys: "=", to: 10 },
    { from: 3.4, keys: "0", to: 1 },
    // a drifting sum would end at 0.9999999999999998 or below 0.2
    { from: 3, keys: "----------", to: 1 },
    { from: 1, keys: "---------", to: 0.2 },
  ])("$keys from $from gives $to", ({ from, keys, to }) => {
    let value = from
    for (const key of keys) value = nextZoom(value, key)!
    expect(value).toBe(to)
  })

  it("leaves other keys alone", () => {
    for (const key of ["a", "1", "Enter", "_", "Control"]) expect(nextZoom(1.4, key)).toBeUndefined()
  })
})

describe("zoom keys", () => {
  let bridge: ReturnType<typeof installFakeBridge>
  beforeEach(() => {
    resetZoomForTests()
    bridge = installFakeBridge({ "plugin:webview|set_webview_zoom": () => null })
  })
  afterEach(() => {
    removeFakeBridge()
    resetOsTypeForTests()
  })

  it("zooms with Control outside macOS, sends the factor and lets the key through", () => {
    resetOsTypeForTests("linux")
    const event = press("=", { ctrl: true })
    press("+", { ctrl: true })
    press("-", { meta: true })
    press("-")
    expect(webviewZoom()).toBe(1.4)
    expect(event.defaultPrevented).toBe(false)
    expect(bridge.calls).toEqual([
      { command: "plugin:webview|set_webview_zoom", args: { label: "main", value: 1.2 } },
      { command: "plugin:webview|set_webview_zoom", args: { label: "main", value: 1.4 } },
    ])
    press("0", { ctrl: true })
    expect(webviewZoom()).toBe(1)
  })

  it("zooms with Command on macOS only", () => {
    resetOsTypeForTests("macos")
    press("+", { ctrl: true })
    expect(webviewZoom()).toBe(1)
    press("+", { meta: true })
    expect(webviewZoom()).toBe(1.2)
    expect(bridge.commands()).toEqual(["plugin:webview|set_webview_zoom"])
  })

  it("keeps the page's factor when the native side refuses", async () => {
    resetOsTypeForTests("windows")
    bridge.handlers["plugin:webview|set_webview_zoom"] = () => {
      throw "no web view"
    }
    press("-", { ctrl: true })
    await settle()
    expect(webviewZoom()).toBe(0.8)
  })
})
