import { describe, expect, it } from "vitest"
import { actionId, formatKeybind, isApple, keybindSignature, parseKeybind, signatureFromEvent, shiftedCodeSignature } from "./keybind"

describe("parseKeybind", () => {
  it.each([
    ["mod+shift+p", false, [{ key: "p", ctrl: true, meta: false, shift: true, alt: false }]],
    ["mod+shift+p", true, [{ key: "p", ctrl: false, meta: true, shift: true, alt: false }]],
    ["Control+Option+T", false, [{ key: "t", ctrl: true, meta: false, shift: false, alt: true }]],
    ["cmd+a+b", false, [{ key: "b", ctrl: false, meta: true, shift: false, alt: false }]],
    ["none", false, []],
    ["", false, []],
    ["ctrl+k, alt+arrowup", false, [
      { key: "k", ctrl: true, meta: false, shift: false, alt: false },
      { key: "arrowup", ctrl: false, meta: false, shift: false, alt: true },
    ]],
  ])("%j (apple %s)", (text, apple, expected) => {
    expect(parseKeybind(text, apple)).toEqual(expected)
  })
})

describe("signatures", () => {
  it.each([
    [{ key: ",", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false }, "mod+comma", false],
    [{ key: "P", ctrlKey: true, metaKey: false, shiftKey: true, altKey: false }, "mod+shift+p", false],
    [{ key: " ", ctrlKey: false, metaKey: true, shiftKey: false, altKey: false }, "mod+space", true],
    [{ key: "ArrowUp", ctrlKey: false, metaKey: false, shiftKey: true, altKey: true }, "shift+alt+arrowup", false],
    [{ key: "`", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false }, "ctrl+`", true],
  ])("event %j matches %s", (event, text, apple) => {
    expect(signatureFromEvent(event)).toBe(keybindSignature(parseKeybind(text, apple)[0]))
  })

  it("uses the produced character: Shift+. on a US layout gives '>' and misses shift+mod+.", () => {
    const ev = { key: ">", ctrlKey: true, metaKey: false, shiftKey: true, altKey: false }
    expect(signatureFromEvent(ev)).not.toBe(keybindSignature(parseKeybind("shift+mod+.", false)[0]))
  })

  it("with Shift, the physical key's unshifted character matches as well", () => {
    const wanted = keybindSignature(parseKeybind("shift+mod+.", false)[0])
    expect(shiftedCodeSignature({ key: ">", code: "Period", ctrlKey: true, metaKey: false, shiftKey: true, altKey: false })).toBe(wanted)
    // no Shift, a layout that produced the character itself, or a letter: nothing extra
    expect(shiftedCodeSignature({ key: ".", code: "Period", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false })).toBeUndefined()
    expect(shiftedCodeSignature({ key: ".", code: "Period", ctrlKey: true, metaKey: false, shiftKey: true, altKey: false })).toBeUndefined()
    expect(shiftedCodeSignature({ key: "D", code: "KeyD", ctrlKey: true, metaKey: false, shiftKey: true, altKey: false })).toBeUndefined()
  })

  it("each modifier has its own bit", () => {
    expect(keybindSignature({ key: "x", ctrl: true, meta: true, shift: true, alt: true })).toBe("x:15")
  })
})

describe("formatKeybind", () => {
  it.each([
    ["mod+shift+p", true, "⇧⌘P"],
    ["mod+shift+p", false, "Ctrl+Shift+P"],
    ["ctrl+alt+shift+meta+arrowdown", false, "Ctrl+Alt+Shift+Meta+↓"],
    ["mod+comma", false, "Ctrl+,"],
    ["alt+space", true, "⌥Space"],
    ["mod+backspace", false, "Ctrl+Backspace"],
    ["mod+b, mod+k", false, "Ctrl+B"],
    ["none", false, ""],
  ])("%j (apple %s) → %j", (text, apple, expected) => {
    expect(formatKeybind(text, apple)).toBe(expected)
  })
})

it("knows Apple platforms and strips the suggested prefix", () => {
  expect(["MacIntel", "iPhone", "Linux x86_64", "Win32"].map((p) => isApple(p))).toEqual([true, true, false, false])
  expect(actionId("suggested.session.new")).toBe("session.new")
  expect(actionId("session.new")).toBe("session.new")
})
