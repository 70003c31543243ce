// The dialog stack and the keyboard: Escape closes only the topmost thing, and focus goes back
// to where it was once the dialog has gone.
import { cleanup, fireEvent } from "@solidjs/testing-library"
import { afterEach, describe, expect, it, vi } from "vitest"
import { mountContexts } from "../testing/harness"
import { Select } from "./controls"
import { Dialog } from "./dialog"
import { CLOSE_DELAY_MS } from "./dialog-stack"

afterEach(() => {
  cleanup()
  document.body.replaceChildren()
})

const escape = (target: Element) => fireEvent.keyDown(target, { key: "Escape", code: "Escape", bubbles: true })
const settle = () => new Promise((r) => setTimeout(r, CLOSE_DELAY_MS + 50))

describe("dialog stack and the keyboard", () => {
  it("Escape on an open select inside a dialog closes the select only; the next Escape the dialog", async () => {
    const { dialog } = await mountContexts()
    dialog.show(() => (
      <Dialog title="Settings">
        <Select options={["light", "dark"]} current="light" aria-label="Scheme" />
      </Dialog>
    ))
    const trigger = await vi.waitFor(() => document.querySelector<HTMLElement>('[data-slot="select-trigger"]')!)
    trigger.focus()
    fireEvent.keyDown(trigger, { key: "ArrowDown", code: "ArrowDown" })
    const open = await vi.waitFor(() => {
      const content = document.querySelector('[data-component="select-content"]')
      expect(content).not.toBeNull()
      return content!
    })
    escape(open.querySelector('[role="listbox"]') ?? open)
    await vi.waitFor(() => expect(document.querySelector('[data-component="select-content"]')).toBeNull())
    await settle()
    expect(dialog.active()).toBeDefined()
    escape(document.querySelector('[data-slot="dialog-content"]')!)
    await settle()
    expect(dialog.active()).toBeUndefined()
  })

  it("focus goes back to the element that had it, or to the page's home for it when that is gone", async () => {
    const { dialog } = await mountContexts()
    const home = document.createElement("div")
    home.tabIndex = 0
    home.dataset.focusHome = ""
    const button = document.createElement("button")
    document.body.append(home, button)

    button.focus()
    dialog.show(() => <Dialog title="One"><input autofocus data-slot="field" /></Dialog>)
    await vi.waitFor(() => expect(document.activeElement?.getAttribute("data-slot")).toBe("field"))
    escape(document.activeElement!)
    await settle()
    await vi.waitFor(() => expect(document.activeElement).toBe(button))

    dialog.show(() => <Dialog title="Two"><input autofocus data-slot="field" /></Dialog>)
    await vi.waitFor(() => expect(document.activeElement?.getAttribute("data-slot")).toBe("field"))
    button.remove()
    dialog.close()
    await settle()
    await vi.waitFor(() => expect(document.activeElement).toBe(home))
  })
})
