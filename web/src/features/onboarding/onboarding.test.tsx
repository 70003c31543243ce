import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { LanguageProvider } from "../../context/language"
import { DemoGuide } from "./demo-guide"
import { Onboarding } from "./onboarding"
import { openDemo } from "./state"
import { NewSessionView } from "./new-session-view"
import { computeCardPos, GUIDE_KEY, loadProgress, type Rect } from "./tour"

const VIEW = { width: 1200, height: 800 }

describe("card placement", () => {
  const r = (top: number, left: number, width = 100, height = 40): Rect => ({ top, left, width, height })
  it.each([
    ["no target", null, "top", null],
    ["centre step", r(300, 500), "center", null],
    ["above", r(400, 500), "top", { top: 400 - 22 - 200, left: 400 }],
    ["below", r(100, 500), "bottom", { top: 100 + 40 + 22, left: 400 }],
    ["left of", r(300, 600), "left", { top: 220, left: 600 - 22 - 300 }],
    ["right of", r(300, 100), "right", { top: 220, left: 100 + 100 + 22 }],
    // centred on a target at the left edge: kept 8 px inside the window
    ["clamped to the left edge", r(400, 0, 40), "top", { top: 178, left: 8 }],
    // above a target near the top would leave the window; kept at 8 it covers the lit area, so it goes below
    ["too high, moved below", r(30, 500), "top", { top: 30 + 40 + 8 + 14, left: 400 }],
    // left of a target at the left edge: clamped onto it, no room below, so above
    ["no room below, moved above", r(700, 10, 100, 60), "left", { top: 700 - 8 - 14 - 200, left: 8 }],
  ] as const)("%s", (_, rect, placement, expected) => {
    expect(computeCardPos(rect, placement, 200, VIEW)).toEqual(expected)
  })
})

describe("saved progress", () => {
  const storage = (text: string | null) => ({ getItem: () => text, setItem() {}, removeItem() {} })
  it.each([
    [null, { step: 0, finished: false }],
    ["{oops", { step: 0, finished: false }],
    ['{"ts":1}', { step: 0, finished: false }],
    ['{"step":3}', { step: 3, finished: false }],
    ['{"step":11}', { step: 11, finished: false }],
    ['{"step":12}', { step: 11, finished: true }],
    ['{"step":40}', { step: 11, finished: true }],
    ['{"step":-2}', { step: 0, finished: false }],
    ['{"step":2.5}', { step: 0, finished: false }],
    ['{"step":"5"}', { step: 0, finished: false }],
  ])("%s", (text, expected) => expect(loadProgress(storage(text))).toEqual(expected))
})

describe("opening the demo", () => {
  const deps = (invoke?: () => Promise<unknown>) => {
    const calls: string[] = []
    return {
      calls,
      deps: {
        invoke,
        setRecord: (f: object) => void calls.push("record " + JSON.stringify(f)),
        markSafetyConfirmed: (d: string) => void calls.push("confirm " + d),
        openProject: (d: string) => void calls.push("open " + d),
        log: { error: () => void calls.push("logged") },
      },
    }
  }
  it.each([
    ["copies and opens the demo with the tour", async (): Promise<unknown> => "/home/a/Documents/ZentilDemo", ['record {"onboarded":true}', 'record {"demoMode":true}', "confirm /home/a/Documents/ZentilDemo", "open /home/a/Documents/ZentilDemo"]],
    ["a failed copy lands on the normal view", async (): Promise<unknown> => { throw "Demo workspace not found in bundle: /x" }, ["logged", 'record {"onboarded":true}']],
    ["an empty answer counts as failed", async (): Promise<unknown> => "", ["logged", 'record {"onboarded":true}']],
    ["outside the shell only the welcome is passed", undefined, ['record {"onboarded":true}']],
  ] as const)("%s", async (_, invoke, expected) => {
    const { calls, deps: d } = deps(invoke as (() => Promise<unknown>) | undefined)
    await openDemo(d)
    expect(calls).toEqual(expected)
  })
})

describe("welcome", () => {
  afterEach(cleanup)
  it("keeps the demo button disabled while the demo opens, and the other path passes the welcome first", async () => {
    const order: string[] = []
    let finish!: () => void
    render(() => (
      <Onboarding onComplete={() => order.push("complete")} onOpenProject={() => order.push("choose")} onOpenDemo={() => new Promise<void>((r) => (finish = r))} />
    ))
    fireEvent.click(screen.getByText("开始使用"))
    const demo = screen.getByText(/第一次使用：体验 Demo/).closest("button")!
    fireEvent.click(demo)
    expect(demo.textContent).toBe("正在准备...")
    expect(demo.disabled).toBe(true)
    finish()
    await vi.waitFor(() => expect(demo.disabled).toBe(false))
    fireEvent.click(screen.getByText("我之前用过，直接打开项目 →"))
    expect(order).toEqual(["complete", "choose"])
  })
})

describe("demo tour", () => {
  beforeEach(() => localStorage.clear())
  afterEach(() => {
    cleanup()
    vi.useRealTimers()
  })
  const title = () => document.querySelector("[data-slot=tour-title]")?.textContent
  const saved = () => JSON.parse(localStorage.getItem(GUIDE_KEY) ?? "null")

  it("walks all twelve steps to the finished card and saves each move", () => {
    const onClose = vi.fn()
    render(() => <DemoGuide onClose={onClose} />)
    expect(title()).toBe("功能引导 · 1/12")
    expect(screen.getByText("跳过引导")).toBeTruthy()
    for (let i = 0; i < 11; i++) fireEvent.click(screen.getByText("知道了 →"))
    expect(title()).toBe("功能引导 · 12/12")
    expect(saved().step).toBe(11)
    fireEvent.click(screen.getByText("← 上一步"))
    expect(saved().step).toBe(10)
    fireEvent.click(screen.getByText("知道了 →"))
    fireEvent.click(screen.getByText("完成"))
    expect(screen.getByText("你已掌握Zentil核心功能！")).toBeTruthy()
    expect(saved()).toMatchObject({ step: 12, ts: expect.any(Number) })
    fireEvent.click(screen.getByText("开始使用 →"))
    expect(onClose).toHaveBeenCalledOnce()
    expect(localStorage.getItem(GUIDE_KEY)).toBeNull()
  })

  it("a collapsed card comes back by itself after two seconds", () => {
    vi.useFakeTimers()
    localStorage.setItem(GUIDE_KEY, JSON.stringify({ step: 2, ts: 1 }))
    render(() => <DemoGuide onClose={() => {}} />)
    fireEvent.click(document.querySelector("[data-action=tour-collapse]")!)
    expect(document.querySelector("[data-slot=tour-bubble]")!.textContent).toBe("3/12")
    vi.advanceTimersByTime(1999)
    expect(title()).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(title()).toBe("功能引导 · 3/12")
  })

  it("lights the target and hides the light once the target is clicked, letting the click through", () => {
    const input = document.createElement("div")
    input.setAttribute("data-component", "prompt-input")
    input.getBoundingClientRect = () => ({ top: 600, left: 300, width: 400, height: 80, bottom: 680, right: 700, x: 300, y: 600, toJSON() {} })
    const reached = vi.fn()
    input.addEventListener("click", reached)
    document.body.append(input)
    render(() => <DemoGuide onClose={() => {}} />)
    const lit = document.querySelector<HTMLElement>("[data-slot=tour-lit]")!
    expect(lit.style.opacity).toBe("1")
    expect(lit.style.top).toBe("592px")
    fireEvent.click(input)
    expect(reached).toHaveBeenCalledOnce()
    expect(lit.style.opacity).toBe("0")
    expect(title()).toBe("功能引导 · 1/12")
    input.remove()
  })
})

describe("new-session view", () => {
  afterEach(cleanup)
  const show = async (directory: string, home: string | undefined) => {
    const calls: string[] = []
    const view = render(() => (
      <LanguageProvider>
        <NewSessionView directory={directory} home={home} onSwitchDirectory={() => calls.push("switch")} onSuggestion={(text) => calls.push(text)} />
      </LanguageProvider>
    ))
    await waitFor(() => expect(view.container.querySelector('[data-component="new-session-view"]')).not.toBeNull())
    const suggestions = () => [...view.container.querySelectorAll<HTMLButtonElement>('[data-slot="suggestion"]')]
    return { view, calls, suggestions, path: () => view.container.querySelector('[data-slot="new-session-path"]')!.textContent }
  }

  it.each([
    ["/home/a", "/home/a", "~", "Analyze the project structure"],
    ["/home/a/Documents/ZentilDemo", "/home/a", "~/Documents/ZentilDemo", "Analyze the key points of the sample paper"],
    ["/home/a/projects/my-ZentilDemo-copy", "/home/a", "~/projects/my-ZentilDemo-copy", "Analyze the key points of the sample paper"],
    ["/srv/paper", "/home/a", "/srv/paper", "Analyze the project structure"],
    // the home folder is not known before the server has answered
    ["/home/a/paper", undefined, "/home/a/paper", "Analyze the project structure"],
  ])("%s (home %s) shows %s and offers %s first", async (directory, home, shown, first) => {
    const { suggestions, path } = await show(directory, home)
    expect(path()).toBe(shown)
    expect(suggestions()).toHaveLength(4)
    expect(suggestions()[0].textContent).toBe(first)
  })

  it("a suggestion hands over its text and the folder button asks for another folder", async () => {
    const { calls, suggestions } = await show("/home/a/Documents/ZentilDemo", "/home/a")
    fireEvent.click(suggestions()[2])
    fireEvent.click(screen.getByText("切换目录"))
    expect(calls).toEqual(["Organize the model comparison data", "switch"])
    expect(screen.getByText("点击左上角项目名也可切换目录")).toBeTruthy()
  })
})
