import { cleanup, render } from "@solidjs/testing-library"
import { createSignal } from "solid-js"
import { afterEach, describe, expect, it } from "vitest"
import { englishPage } from "../../i18n/dictionaries"
import { makeTranslate } from "../../i18n/translate"
import { NarrowSessionTabs, type NarrowTab } from "./narrow-tabs"

afterEach(cleanup)

const t = makeTranslate(() => englishPage)
const tabs = () => [...document.querySelectorAll<HTMLButtonElement>('[data-component="session-narrow-tabs"] [role="tab"]')]

describe("NarrowSessionTabs", () => {
  it.each([
    [0, "Changes"],
    [1, "1 Files Changed"],
    [12, "12 Files Changed"],
  ])("with %i changed files the second tab reads %j", (count, label) => {
    render(() => <NarrowSessionTabs tab="session" onSelect={() => {}} diffCount={count} t={t} />)
    expect(tabs().map((b) => b.textContent)).toEqual(["Session", label])
  })

  it("a click selects its tab, and only the selected one is marked", () => {
    const [tab, setTab] = createSignal<NarrowTab>("session")
    render(() => <NarrowSessionTabs tab={tab()} onSelect={setTab} diffCount={2} t={t} />)
    const selected = () => tabs().map((b) => b.getAttribute("aria-selected"))
    expect(selected()).toEqual(["true", "false"])
    tabs()[1].click()
    expect(tab()).toBe("changes")
    expect(selected()).toEqual(["false", "true"])
    tabs()[0].click()
    expect(tab()).toBe("session")
  })
})
