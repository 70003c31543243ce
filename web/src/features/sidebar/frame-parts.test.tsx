import { fireEvent, render } from "@solidjs/testing-library"
import { createRoot } from "solid-js"
import { afterEach, describe, expect, it, vi } from "vitest"
import { DialogProvider, useDialog } from "../../ui/dialog-stack"
import { createSafetyGate, getSafetyConfirmedDirs, markSafetyConfirmed, SAFETY_KEY } from "./safety"
import { SafetyNotice } from "./safety-notice"
import { createHoverDelay, HOVER_PREFETCH_MS } from "./session-list"

afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
})

describe("hover prefetch", () => {
  it("prefetches after the pointer rests 200 ms, not when it leaves earlier, and not after unmount", () => {
    vi.useFakeTimers()
    const action = vi.fn()
    createRoot((dispose) => {
      const hover = createHoverDelay(action)
      hover.enter()
      vi.advanceTimersByTime(HOVER_PREFETCH_MS - 1)
      hover.leave()
      vi.advanceTimersByTime(1000)
      expect(action).not.toHaveBeenCalled()
      hover.enter()
      hover.enter()
      vi.advanceTimersByTime(HOVER_PREFETCH_MS)
      expect(action).toHaveBeenCalledTimes(1)
      hover.enter()
      dispose()
      vi.advanceTimersByTime(1000)
      expect(action).toHaveBeenCalledTimes(1)
    })
  })
})

describe("safety notice", () => {
  it("shows its fixed texts and confirms once through its only button", async () => {
    const confirm = vi.fn()
    let dialog!: ReturnType<typeof useDialog>
    const Probe = () => {
      dialog = useDialog()
      return null
    }
    render(() => (
      <DialogProvider>
        <Probe />
      </DialogProvider>
    ))
    dialog.show(() => <SafetyNotice onConfirm={confirm} />)
    const notice = await vi.waitFor(() => {
      const el = document.querySelector('[data-component="safety-notice"]')
      expect(el).not.toBeNull()
      return el!
    })
    for (const text of ["使用须知", "首次打开此目录，请阅读以下提醒", "📁 文件操作提醒", "📋 免责声明", "🔒 隐私与数据安全"]) expect(notice.textContent).toContain(text)
    const buttons = notice.querySelectorAll("button")
    expect([...buttons].map((b) => b.textContent)).toEqual(["知道了，开始使用"])
    fireEvent.click(buttons[0])
    expect(confirm).toHaveBeenCalledTimes(1)
  })

  it.each([
    ["not JSON", "{oops"],
    ["not a list", '{"a":1}'],
  ])("a record that is %s counts as empty and is replaced on the next confirmation", (_name, stored) => {
    localStorage.setItem(SAFETY_KEY, stored)
    expect(getSafetyConfirmedDirs()).toEqual([])
    markSafetyConfirmed(["/a", "/b"])
    markSafetyConfirmed("/a")
    expect(getSafetyConfirmedDirs()).toEqual(["/a", "/b"])
  })
})

describe("safety gate", () => {
  function gate(confirmed: string[] = []) {
    markSafetyConfirmed(confirmed)
    const shown: { confirm: () => void; dismiss: () => void }[] = []
    const opened: [string[], boolean][] = []
    const close = vi.fn()
    const safety = createSafetyGate({
      show: (confirm, dismiss) => shown.push({ confirm, dismiss }),
      close,
      open: (dirs, navigate) => opened.push([dirs, navigate]),
    })
    return { safety, shown, opened, close }
  }

  it("opens confirmed folders at once and asks before any other", () => {
    const { safety, shown, opened } = gate(["/a", "/b"])
    safety.request(["/a"], true)
    safety.request(["/a", "/b"], false)
    expect(opened).toEqual([
      [["/a"], true],
      [["/a", "/b"], false],
    ])
    safety.request(["/a", "/new", "/b"], true)
    expect(shown).toHaveLength(1)
    expect(opened).toHaveLength(2)
    shown[0].confirm()
    expect(opened.at(-1)).toEqual([["/a", "/new", "/b"], true])
    expect(getSafetyConfirmedDirs()).toEqual(["/a", "/b", "/new"])
  })

  it("a dismissed notice opens and records nothing, and the folder asks again next time", () => {
    const { safety, shown, opened, close } = gate()
    safety.request(["/new"], true)
    shown[0].dismiss()
    expect(safety.pending()).toBeUndefined()
    // a late press of the gone notice's button does nothing
    shown[0].confirm()
    expect(opened).toEqual([])
    expect(getSafetyConfirmedDirs()).toEqual([])
    safety.request(["/new"], false)
    expect(shown).toHaveLength(2)
    shown[1].confirm()
    expect(close).toHaveBeenCalled()
    expect(opened).toEqual([[["/new"], false]])
    // confirmed now: straight through
    safety.request(["/new"], true)
    expect(shown).toHaveLength(2)
    expect(opened.at(-1)).toEqual([["/new"], true])
  })

  it("folders asked for while the notice is up join it: one notice opens them all", () => {
    const { safety, shown, opened } = gate()
    safety.request(["/one"], false)
    safety.request(["/two"], true)
    safety.request(["/one"], false)
    expect(shown).toHaveLength(1)
    expect(safety.pending()).toEqual(["/one", "/two"])
    shown[0].confirm()
    expect(opened).toEqual([[["/one", "/two"], true]])
  })
})
