// The session page keeps its state and its place, in the real window against the real agent
// server and the scripted fake model provider, with the real pointer and keys: a file opened
// from the tree, the file finder or the large-file toast lands in the session shown (after
// switching by the sidebar, by the keyboard and after a reload, and on the new-session page);
// the frame around the page never scrolls, whatever region the wheel turns over, at 1600 and
// 1200 px; a reader scrolled up stays put as the answer ends; the fork dialog and dialogs'
// focus work from the keyboard alone.
//   node page_state_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, the agent server or the fake
// provider beside the app.
import { writeFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import {
  Checks,
  Driver,
  agentApi,
  click,
  clickSession,
  projectProfile,
  realWindowArgs,
  screenshots,
  sleep,
  statusRecordingWrapper,
  typePrompt,
  useFakeModel,
  xdotool,
} from "./harness.mjs"

const { app, fakeProvider } = realWindowArgs("page_state_e2e.mjs", { fakeProvider: true })

const code = Array.from({ length: 40 }, (_, i) => `const line${i + 1} = ${i + 1}\n`).join("")
const { profile, project } = projectProfile({ "notes.txt": "alpha\n", "code.ts": code, "finder-target.md": "# Found\n" })
// over 10 MiB (in long lines: the viewer draws every line): the tree asks before it opens it
writeFileSync(join(project, "big.log"), `${"a long line of a large log file, to be previewed anyway. ".repeat(96)}\n`.repeat(2_000))

const lines = (label, n) => Array.from({ length: n }, (_, i) => ({ text: `${label} line ${i + 1}.\n\n` }))
const slowly = (label, n, ms) => lines(label, n).flatMap((l) => [l, { delay_ms: ms }])
const script = {
  main: [
    // long answers, so the timeline scrolls and every turn has its hidden summary
    [...lines("First", 80), { text: "END-FIRST" }, { finish: "stop" }],
    [...lines("Second", 80), { text: "END-SECOND" }, { finish: "stop" }],
    // streamed slowly: the reader scrolls up while it comes
    [...slowly("Third", 160, 200), { text: "END-THIRD" }, { finish: "stop" }],
  ],
  title: Array.from({ length: 8 }, () => [{ text: "A session" }, { finish: "stop" }]),
}
const { fake } = await useFakeModel(fakeProvider, profile, script)

const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "page-state")
const checks = new Checks({ onFail: (name) => shot(name) })
const has = (selector) => driver.has(selector)
const pathname = () => driver.execute("return location.pathname")
const bodyHas = (text) => driver.execute(`return document.body.innerText.includes(arguments[0])`, [text])
const shownTabs = () =>
  driver.execute(`return [...document.querySelectorAll('[data-component="side-panel"] [data-slot="file-tab"]')].map((t) => t.dataset.tab)`)
const treeRow = (path) => `#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="${path}"]`
const sessionLink = (id) => `[data-component="sidebar"] [data-session="${id}"] [data-slot="session-title"]`
async function send(text) {
  await typePrompt(driver, xdo, text, 20)
  xdo.run("key", "Return")
}
async function openedIn(route, tab) {
  await driver.waitFor(async () => (await shownTabs()).includes(tab), `the tab ${tab} shown on ${route}`, 20000)
  assert.ok((await pathname()).endsWith(route), `the page moved to ${await pathname()}`)
}

try {
  await driver.startSignedIn(wrapper)
  const api = agentApi(await driver.agentServer())
  const made = []
  for (const title of ["Session A", "Session B", "Session C"]) {
    const r = await api("POST", "/session", project, { title })
    assert.equal(r.status, 200, r.text)
    made.push(r.json.id)
  }
  const [a, b, c] = made
  // the tree open on "all", the preview beside the session
  await driver.openSession(project, a)
  await driver.waitFor(() => has(sessionLink(c)), "the sessions in the sidebar", 30000)
  await driver.waitFor(() => has(treeRow("notes.txt")), "the project's files in the tree", 30000)

  await checks.run("a file clicked in the tree opens in the session the sidebar switched to", async () => {
    await clickSession(driver, xdo, b)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${b}`), "session B")
    await click(driver, xdo, treeRow("notes.txt"))
    await openedIn(`/session/${b}`, "file://notes.txt")
    await clickSession(driver, xdo, a)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${a}`), "session A")
    await driver.waitFor(async () => !(await shownTabs()).includes("file://notes.txt"), "A without B's tab")
  })

  await checks.run("after switching by the keyboard, the file finder opens into the shown session", async () => {
    xdo.focus()
    await driver.execute(`document.querySelector('[data-component="prompt-input"]').focus()`)
    const before = await pathname()
    xdo.run("key", "alt+Down")
    await driver.waitFor(async () => (await pathname()) !== before, "the next session by Alt+Down")
    const route = (await pathname()).replace(/^.*(\/session\/[^/]+)$/, "$1")
    xdo.run("key", "ctrl+p")
    await driver.waitFor(() => has('[data-slot="palette-search"]'), "the palette")
    xdo.run("type", "--delay", "40", "finder-target")
    await driver.waitFor(() => has('[data-slot="palette-file"]'), "the found file")
    xdo.run("key", "Return")
    await openedIn(route, "file://finder-target.md")
  })

  await checks.run("after a reload, a file opens in the session shown", async () => {
    await clickSession(driver, xdo, c)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${c}`), "session C")
    await driver.refresh()
    await driver.waitFor(() => has(treeRow("code.ts")), "the tree after the reload", 60000)
    await click(driver, xdo, treeRow("code.ts"))
    await openedIn(`/session/${c}`, "file://code.ts")
  })

  await checks.run("lines dragged over in an open file are added to the prompt by Ctrl+Shift+L", async () => {
    const row = (n) =>
      driver.execute(
        `const host = document.querySelector('[data-component="file-preview"][data-path="code.ts"] diffs-container')
         const line = host?.shadowRoot?.querySelector('[data-line="' + arguments[0] + '"]:not([data-column-number])')
         if (!line) return null
         const r = line.getBoundingClientRect(); return { x: r.left + 40, y: r.top + r.height / 2 }`,
        [n],
      )
    await driver.waitFor(() => row(3), "line 3 of code.ts rendered", 30000)
    // dragged once the colours are in: their arrival draws the rows anew
    await driver.waitFor(
      () =>
        driver.execute(`const line = document.querySelector('[data-component="file-preview"][data-path="code.ts"] diffs-container')
           ?.shadowRoot?.querySelector('[data-line="1"]:not([data-column-number])')
         return [...(line?.querySelectorAll("span[style]") ?? [])].some((s) => /--syntax-/.test(s.getAttribute("style")))`),
      "coloured tokens in code.ts",
      30000,
    )
    const from = await row(3)
    const to = await row(6)
    const origin = xdo.windowOrigin(xdo.appWindow())
    xdo.run("mousemove", "--sync", String(Math.round(origin.x + from.x)), String(Math.round(origin.y + from.y)))
    await sleep(150)
    xdo.run("mousedown", "1")
    for (const step of [0.3, 0.6, 1]) {
      xdo.run("mousemove", "--sync", String(Math.round(origin.x + from.x + (to.x - from.x) * step)), String(Math.round(origin.y + from.y + (to.y - from.y) * step)))
      await sleep(60)
    }
    // the release stores the lines before the key that follows is handled
    xdo.run("mouseup", "1")
    xdo.run("key", "ctrl+shift+l")
    await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-slot="session-composer"]')?.textContent ?? ""`).then((t) => /code\.ts/.test(t) && /3\D+6/.test(t)),
      "the line range as a context item of the prompt",
      10000,
    )
  })

  await checks.run("“仍然预览” on the large-file toast previews the file in the shown session", async () => {
    await clickSession(driver, xdo, b)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${b}`), "session B")
    await click(driver, xdo, treeRow("big.log"))
    await click(driver, xdo, '[data-slot="toast-actions"] button', { text: "仍然预览" })
    await openedIn(`/session/${b}`, "file://big.log")
    await driver.waitFor(() => has('[data-component="file-preview"][data-path="big.log"] [data-component="code"]'), "the large file's text", 60000)
  })

  await checks.run("a file clicked on the new-session page opens beside it", async () => {
    await click(driver, xdo, '[data-action="new-session"]')
    await driver.waitFor(async () => (await pathname()).endsWith("/session"), "the new-session page")
    await click(driver, xdo, treeRow("notes.txt"))
    await openedIn("/session", "file://notes.txt")
  })

  // Two long answers in one session: the timeline scrolls and each turn has its summary.
  await clickSession(driver, xdo, a)
  await driver.waitFor(async () => (await pathname()).endsWith(`/session/${a}`), "session A")
  await send("Tell me a long story")
  await driver.waitFor(() => bodyHas("END-FIRST"), "the first answer", 30000)
  await driver.waitFor(async () => !(await has('[data-slot="steps-spinner"]')), "the first turn to end", 30000)
  await send("And another one")
  await driver.waitFor(() => bodyHas("END-SECOND"), "the second answer", 30000)
  await driver.waitFor(async () => !(await has('[data-slot="steps-spinner"]')), "the second turn to end", 30000)

  for (const width of [1600, 1200]) {
    await checks.run(`at ${width} px the wheel over every region of the session page leaves the page in place`, async () => {
      const win = xdo.appWindow()
      xdo.run("windowsize", "--sync", win, String(width), "900")
      await driver.waitFor(async () => Math.abs((await driver.execute("return window.innerWidth")) - width) <= 2, `a ${width} px window`)
      const box = () =>
        driver.execute(`const outlet = document.querySelector('[data-slot="frame-outlet"]'), page = document.querySelector('[data-component="session"]')
          const r = page.getBoundingClientRect()
          return { top: Math.round(r.top), left: Math.round(r.left), outlet: outlet.scrollTop + outlet.scrollLeft, root: document.scrollingElement.scrollTop, bar: outlet.offsetWidth - outlet.clientWidth }`)
      const start = await box()
      assert.equal(start.outlet, 0, "the frame starts scrolled")
      assert.equal(start.bar, 0, "the frame shows a scroll bar")
      const regions = {
        "title row": '[data-slot="session-header"]',
        timeline: '[data-slot="session-scroller"]',
        composer: '[data-slot="session-composer"]',
        "tab bar": '[data-component="file-tab-bar"]',
        "tab content": '[data-slot="tab-content"]',
        sidebar: '[data-component="sidebar"]',
      }
      const origin = xdo.windowOrigin(win)
      const moved = []
      for (const [name, selector] of Object.entries(regions)) {
        const point = await driver.execute(
          `const el = document.querySelector(arguments[0]); if (!el) return null; const r = el.getBoundingClientRect()
           return r.width > 0 ? { x: r.left + r.width / 2, y: r.top + Math.min(r.height / 2, 40) } : null`,
          [selector],
        )
        if (!point) continue
        xdo.run("mousemove", "--sync", String(Math.round(origin.x + point.x)), String(Math.round(origin.y + point.y)))
        xdo.run("click", "--repeat", "8", "--delay", "20", "5")
        xdo.run("click", "--repeat", "3", "--delay", "20", "4")
        await sleep(150)
        const now = await box()
        if (now.top !== start.top || now.left !== start.left || now.outlet !== 0 || now.root !== 0) moved.push(`${name}: ${JSON.stringify(now)}`)
      }
      await shot(`wheel-${width}`)
      assert.deepEqual(moved, [], `the page moved (start ${JSON.stringify(start)})`)
    })
  }

  await checks.run("scrolled up while an answer streams, the view stays put as the turn ends", async () => {
    const scroller = '[data-slot="session-scroller"]'
    const distance = () => driver.execute(`const s = document.querySelector(arguments[0]); return s.scrollHeight - s.clientHeight - s.scrollTop`, [scroller])
    await send("Now a slow one")
    await driver.waitFor(() => bodyHas("Third line 40."), "the third answer streaming", 30000)
    const point = await driver.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + 80 }`, [scroller])
    const origin = xdo.windowOrigin(xdo.appWindow())
    xdo.run("mousemove", "--sync", String(Math.round(origin.x + point.x)), String(Math.round(origin.y + point.y)))
    // a notch at a time, so the top of the view lands in the streaming answer itself
    await driver.waitFor(async () => {
      xdo.run("click", "4")
      await sleep(150)
      return (await distance()) > 500
    }, "the view scrolled up")
    // the wheel's scrolling comes to rest
    let last = -1
    await driver.waitFor(async () => {
      const top = await driver.execute(`return document.querySelector(arguments[0]).scrollTop`, [scroller])
      const still = top === last
      last = top
      if (!still) await sleep(300)
      return still
    }, "the view at rest")
    assert.equal(await bodyHas("END-THIRD"), false, "the answer ended before the reader scrolled up")
    // what the reader sees at the top of the view
    const reading = () =>
      driver.execute(`const s = document.querySelector(arguments[0]).getBoundingClientRect()
        const el = document.elementFromPoint(s.left + s.width / 2, s.top + 30); return el ? el.textContent.slice(0, 60) : null`, [scroller])
    const before = await reading()
    assert.match(before ?? "", /Third line/, "the top of the view is in the streaming answer")
    await driver.execute(`const s = document.querySelector(arguments[0]); window.__scrolls = []
      const note = (why) => window.__scrolls.push([why, Math.round(performance.now()), s.scrollTop, s.scrollHeight, s.clientHeight].join(" "))
      s.addEventListener("scroll", () => note("scroll")); new ResizeObserver(() => note("resize")).observe(s.firstElementChild)`, [scroller])
    await driver.waitFor(() => bodyHas("END-THIRD"), "the third answer's end", 90000)
    await driver.waitFor(async () => !(await has('[data-slot="steps-spinner"]')), "the third turn to end", 30000)
    await sleep(800)
    const after = await distance()
    assert.ok(after > 400, `the view jumped to ${after} px above the bottom`)
    assert.equal(await reading(), before, `the text at the top of the view; ${(await driver.execute("return window.__scrolls")).join(" | ")}`)
    assert.ok(await has('[data-slot="jump-to-latest"]'), "the jump button is gone")
    return `top of the view: ${JSON.stringify(before)}, ${after} px above the bottom`
  })

  await checks.run("the fork dialog works from the keyboard alone, and focus comes back to the prompt", async () => {
    await send("/fork")
    await driver.waitFor(() => has('[data-slot="fork-list"] [data-slot="list-item"][data-active]'), "the fork dialog, its first row active", 10000)
    xdo.run("type", "--delay", "40", "another")
    await driver.waitFor(
      () => driver.execute(`return document.querySelectorAll('[data-slot="fork-list"] [data-slot="list-item"]').length === 1`),
      "one row left",
    )
    xdo.run("key", "Return")
    await driver.waitFor(async () => !(await pathname()).endsWith(`/session/${a}`), "the forked session", 20000)
    await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-component="prompt-input"]')?.innerText.replace(/\\u200B/g, "").trim() ?? ""`).then((t) => t === "And another one"),
      "the chosen message in the new session's prompt",
    )
    await driver.waitFor(() => driver.execute(`return document.activeElement?.dataset?.component === "prompt-input"`), "focus in the new session's prompt")
    // back in A (three prompts, newest first), Down makes the second row active
    await clickSession(driver, xdo, a)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${a}`), "session A")
    await send("/fork")
    await driver.waitFor(() => has('[data-slot="fork-list"] [data-slot="list-item"][data-active]'), "the fork dialog again", 10000)
    xdo.run("key", "Down")
    const active = () => driver.execute(`return document.querySelector('[data-slot="fork-list"] [data-slot="list-item"][data-active]')?.textContent ?? ""`)
    await driver.waitFor(async () => (await active()).includes("And another one"), "the second row active after Down", 5000)
    xdo.run("key", "Escape")
    await driver.waitFor(async () => !(await has('[data-slot="dialog-content"]')), "the dialog closed by Escape")
    await driver.waitFor(() => driver.execute(`return document.activeElement?.dataset?.component === "prompt-input"`), "focus back in the prompt after Escape")
  })

  await checks.run("Tab shows a focus ring in the prompt bar and the sidebar", async () => {
    await driver.execute(`document.querySelector('[data-component="prompt-input"]').focus()`)
    const ring = () =>
      driver.execute(`const el = document.activeElement; if (!el || el === document.body) return null
        const s = getComputedStyle(el), seen = (c) => c !== "transparent" && !/rgba\([^)]*,\s*0\)$/.test(c)
        return { el: (el.dataset.slot || el.dataset.action || el.dataset.component || el.tagName) + "", outline: s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0 && seen(s.outlineColor), shadow: s.boxShadow !== "none", inSidebar: !!el.closest('[data-component="sidebar"]'), inDock: !!el.closest('[data-slot="session-dock"]') }`)
    const seen = []
    const bare = []
    let dock = false
    let sidebar = false
    // every stop of the prompt bar, then on into the sidebar
    for (let i = 0; i < 60 && !(dock && sidebar); i++) {
      xdo.run("key", "Tab")
      await sleep(80)
      const r = await ring()
      if (!r) continue
      seen.push(r.el)
      if (!(r.inDock || r.inSidebar) || r.el.includes("prompt-input")) continue
      if (!(r.outline || r.shadow)) bare.push(r.el)
      if (r.inDock) dock = true
      if (r.inSidebar) sidebar = true
    }
    assert.ok(dock, `Tab never reached the prompt bar (${seen.join(", ")})`)
    assert.ok(sidebar, `Tab never reached the sidebar (${seen.join(", ")})`)
    assert.deepEqual(bare, [], "stops without a focus ring")
    return seen.join(", ")
  })

  // The changed views in both schemes: a session with a file tab beside it, the fork dialog and
  // the new-session page with its tabs.
  for (const scheme of ["light", "dark"]) {
    await driver.execute(`localStorage.setItem("zentil-color-scheme", arguments[0])`, [scheme])
    await driver.openSession(project, c)
    await driver.waitFor(() => has('[data-component="file-preview"][data-path="code.ts"] [data-component="code"]'), "code.ts beside the session", 30000)
    await shot(`${scheme}-session-with-file`)
    await clickSession(driver, xdo, a)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${a}`), "session A")
    await send("/fork")
    await driver.waitFor(() => has('[data-slot="fork-list"] [data-slot="list-item"][data-active]'), "the fork dialog", 10000)
    await shot(`${scheme}-fork-dialog`)
    xdo.run("key", "Escape")
    await driver.waitFor(async () => !(await has('[data-slot="dialog-content"]')), "the dialog closed")
    await click(driver, xdo, '[data-action="new-session"]')
    await driver.waitFor(() => has('[data-slot="new-session-scroll"]'), "the new-session page")
    await shot(`${scheme}-new-session`)
  }
} catch (e) {
  await checks.fail("setup", e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-4000))
} finally {
  await driver.stop().catch(() => {})
  fake.stop()
  await sleep(200)
  await profile.cleanup()
}
process.exit(checks.exitCode())
