import { cleanup, render, screen } from "@solidjs/testing-library"
import { afterEach, describe, expect, it, vi } from "vitest"
import { showToast, toast, ToastRegion } from "./toast"

afterEach(() => {
  toast.clear()
  cleanup()
  vi.useRealTimers()
})

const visible = () => [...document.querySelectorAll('[data-component="toast"]')].map((el) => el.querySelector("[data-slot=toast-description]")?.textContent)

describe("toasts", () => {
  it("show at most three at once, each for five seconds, then the queued ones", async () => {
    vi.useFakeTimers()
    render(() => <ToastRegion />)
    for (const n of [1, 2, 3, 4]) showToast(`toast ${n}`)
    await vi.advanceTimersByTimeAsync(10)
    expect(visible()).toEqual(["toast 1", "toast 2", "toast 3"])
    await vi.advanceTimersByTimeAsync(5000)
    expect(visible()).toEqual(["toast 4"])
    await vi.advanceTimersByTimeAsync(5000)
    expect(visible()).toEqual([])
  })

  it("keep persistent toasts, run an action and dismiss its toast", async () => {
    vi.useFakeTimers()
    render(() => <ToastRegion />)
    const go = vi.fn()
    showToast({ title: "Permission required", description: "d", persistent: true, actions: [{ label: "Go to session", onClick: go }, { label: "Dismiss", onClick: "dismiss" }] })
    await vi.advanceTimersByTimeAsync(20000)
    expect(visible()).toEqual(["d"])
    screen.getByText("Go to session").click()
    await vi.advanceTimersByTimeAsync(10)
    expect(go).toHaveBeenCalledOnce()
    expect(visible()).toEqual([])
  })

  it("go on timing the others after a toast is closed from its own button", async () => {
    vi.useFakeTimers()
    render(() => <ToastRegion />)
    showToast({ description: "first", actions: [{ label: "Retry", onClick: () => {} }] })
    showToast("second")
    await vi.advanceTimersByTimeAsync(10)
    for (const pick of [() => screen.getByText("Retry"), () => document.querySelector<HTMLElement>("[data-slot=toast-close-button]")!]) {
      const button = pick()
      button.focus()
      button.click()
      await vi.advanceTimersByTimeAsync(10)
      showToast("third")
    }
    await vi.advanceTimersByTimeAsync(5100)
    expect(visible()).toEqual([])
  })
})

