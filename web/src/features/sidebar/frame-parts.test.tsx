import { fireEvent, render } from "@solidjs/testing-library"
import { createRoot } from "solid-js"
import { afterEach, describe, expect, it, vi } from "vitest"
import { DialogProvider, useDialog } from "../../ui/dialog-stack"
import { getSafetyConfirmedDirs, markSafetyConfirmed, SAFETY_KEY } from "./safety"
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
