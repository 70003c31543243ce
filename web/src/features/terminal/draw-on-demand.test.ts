import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import type { Terminal } from "ghostty-web"
import { BLINK_FOR_MS, drawOnDemand } from "./draw-on-demand"

// The emulator's internals this module relies on, as the emulator has them: open() builds the
// renderer and starts the loop; the renderer blinks the cursor on an interval of its own.
class FakeRenderer {
  renders = 0
  cursorBlink = false
  cursorVisible = true
  cursorBlinkInterval: number | undefined = undefined
  render() {
    this.renders++
  }
  setCursorBlink(on: boolean) {
    if (on && !this.cursorBlink) {
      this.cursorBlink = true
      this.startCursorBlink()
    } else if (!on && this.cursorBlink) {
      this.cursorBlink = false
      this.stopCursorBlink()
    }
  }
  startCursorBlink() {
    this.cursorBlinkInterval = window.setInterval(() => (this.cursorVisible = !this.cursorVisible), 530)
  }
  stopCursorBlink() {
    if (this.cursorBlinkInterval !== undefined) window.clearInterval(this.cursorBlinkInterval)
    this.cursorBlinkInterval = undefined
    this.cursorVisible = true
  }
}

class FakeEmulator {
  isOpen = false
  isDisposed = false
  viewportY = 0
  scrollbarOpacity = 0
  lastCursorY = 0
  cursorY = 0
  moves = 0
  animationFrameId?: number
  element?: HTMLElement
  renderer?: FakeRenderer
  wasmTerm = { getCursor: () => ({ y: this.cursorY }) }
  cursorMoveEmitter = { fire: () => this.moves++ }
  selectionManager = { requestRender() {} }
  open(element: HTMLElement) {
    this.element = element
    this.isOpen = true
    this.renderer = new FakeRenderer()
    this.renderer.setCursorBlink(true)
    this.startRenderLoop()
  }
  startRenderLoop() {
    const loop = () => {
      this.renderer!.render()
      this.animationFrameId = requestAnimationFrame(loop)
    }
    loop()
  }
  writeInternal(_data: string) {
    this.cursorY++
  }
  dispose() {
    this.isDisposed = true
    this.isOpen = false
  }
}

const frames = (n: number) => vi.advanceTimersByTime(n * 16)

describe("drawOnDemand", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "performance"] }))
  afterEach(() => vi.useRealTimers())

  function opened() {
    const emulator = new FakeEmulator()
    drawOnDemand(emulator as unknown as Terminal)
    const element = document.createElement("div")
    emulator.open(element)
    return { emulator, renderer: emulator.renderer!, element }
  }

  it("draws once at open and then only for changes, one frame for many changes", () => {
    const { emulator, renderer, element } = opened()
    expect(renderer.renders).toBe(1)
    frames(20)
    expect(renderer.renders).toBe(1)
    emulator.writeInternal("a")
    emulator.writeInternal("b")
    element.dispatchEvent(new Event("wheel"))
    frames(1)
    expect(renderer.renders).toBe(2)
    expect(emulator.moves).toBe(1)
    emulator.selectionManager.requestRender()
    frames(1)
    expect(renderer.renders).toBe(3)
  })

  it("blinks after a change, then rests with the cursor shown until the next change", () => {
    const { emulator, renderer } = opened()
    vi.advanceTimersByTime(2000)
    const blinking = renderer.renders
    expect(blinking).toBeGreaterThanOrEqual(3)
    vi.advanceTimersByTime(BLINK_FOR_MS)
    const rested = renderer.renders
    expect(renderer.cursorVisible).toBe(true)
    expect(renderer.cursorBlinkInterval).toBeUndefined()
    vi.advanceTimersByTime(30_000)
    expect(renderer.renders).toBe(rested)
    emulator.writeInternal("output")
    vi.advanceTimersByTime(2000)
    expect(renderer.renders).toBeGreaterThanOrEqual(rested + 3)
  })

  it("stops drawing once disposed", () => {
    const { emulator, renderer, element } = opened()
    element.dispatchEvent(new Event("keydown"))
    emulator.dispose()
    vi.advanceTimersByTime(5000)
    expect(renderer.renders).toBe(1)
  })
})
