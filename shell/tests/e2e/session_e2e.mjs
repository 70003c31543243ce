// The session page as a user lives in it, in the real window against the real agent server and
// the scripted fake model provider, with the real pointer and keys: a sidebar click opens a
// session in place, a prompt sent while scrolled up brings the view to its turn, a stopped reply
// is no error, a pending approval is named as such, Ctrl+. and Ctrl+Shift+. switch the agent
// without the engine's emoji picker, an attached image opens in a dialog that Escape closes, and
// a fork fills the new session's prompt.
//   node session_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, the agent server or the fake
// provider beside the app.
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

const { app, fakeProvider } = realWindowArgs("session_e2e.mjs", { fakeProvider: true })

const { profile, project } = projectProfile({ "notes.txt": "alpha\n" })

const lines = (label, n) => Array.from({ length: n }, (_, i) => ({ text: `${label} line ${i + 1}.\n\n` }))
const slowly = (label, n, ms) => lines(label, n).flatMap((l) => [l, { delay_ms: ms }])
const script = {
  main: [
    // a long first answer, so the timeline scrolls
    [...lines("First", 60), { text: "END-FIRST" }, { finish: "stop" }],
    // the answer to the prompt sent while scrolled up streams for a while (40 s: a loaded
    // machine's waits must not outlast it)
    [...slowly("Second", 100, 400), { text: "END-SECOND" }, { finish: "stop" }],
    // a reply the user stops
    [{ text: "PARTIAL-ANSWER " }, { stall: true }],
    // an edit that waits for approval, then its answer
    [{ tool_call: { name: "edit", arguments: { filePath: join(project, "notes.txt"), oldString: "alpha", newString: "beta" }, id: "call_edit" } }, { finish: "tool_calls" }],
    [{ text: "END-EDIT" }, { finish: "stop" }],
  ],
  title: Array.from({ length: 8 }, () => [{ text: "A session" }, { finish: "stop" }]),
}
const { fake } = await useFakeModel(fakeProvider, profile, script, { permission: { edit: "ask" } })

const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "session")
const checks = new Checks({ onFail: (name) => shot(name) })
const has = (selector) => driver.has(selector)
const textOf = (selector) => driver.textOf(selector)
const pathname = () => driver.execute("return location.pathname")
const promptText = () =>
  driver.execute(`return document.querySelector('[data-component="prompt-input"]')?.innerText.replace(/\\u200B/g, "").trim() ?? null`)
const distanceToBottom = () =>
  driver.execute(`const s = document.querySelector('[data-slot="session-scroller"]'); return s ? s.scrollHeight - s.clientHeight - s.scrollTop : null`)
const bodyHas = (text) => driver.execute(`return document.body.innerText.includes(arguments[0])`, [text])
// Keys go to the focused prompt editor.
const focusPrompt = async () => {
  xdo.focus()
  await driver.execute(`document.querySelector('[data-component="prompt-input"]').focus()`)
}
async function send(text) {
  await typePrompt(driver, xdo, text, 20)
  xdo.run("key", "Return")
}

try {
  await driver.startSignedIn(wrapper)
  const api = agentApi(await driver.agentServer())
  const made = []
  for (const title of ["Session one", "Session two"]) {
    const r = await api("POST", "/session", project, { title })
    assert.equal(r.status, 200, r.text)
    made.push(r.json.id)
  }
  const [one, two] = made
  // An image attached to a message of the second session, without a reply.
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="
  const withImage = await api("POST", `/session/${two}/message`, project, {
    noReply: true,
    parts: [
      { type: "text", text: "Look at this picture" },
      { type: "file", mime: "image/png", filename: "dot.png", url: `data:image/png;base64,${png}` },
    ],
  })
  assert.equal(withImage.status, 200, withImage.text)

  await driver.openSession(project, one)
  await driver.waitFor(() => has(`[data-component="sidebar"] [data-session="${two}"]`), "the sessions in the sidebar", 30000)

  await checks.run("a click on a session in the sidebar opens it in place, without a reload", async () => {
    await driver.execute("window.__inPlace = 'kept'")
    const started = Date.now()
    await clickSession(driver, xdo, two)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${two}`), "the second session's route")
    await driver.waitFor(() => bodyHas("Look at this picture"), "the second session's message", 20000)
    assert.equal(await driver.execute("return window.__inPlace ?? null"), "kept", "the page was loaded again")
    await click(driver, xdo, '[data-action="new-session"]')
    await driver.waitFor(async () => (await pathname()).endsWith("/session"), "the new-session route")
    assert.equal(await driver.execute("return window.__inPlace ?? null"), "kept", "New session loaded the page again")
    return `${Date.now() - started} ms for both`
  })

  await checks.run("a real double click on a session renames it in place", async () => {
    await click(driver, xdo, `[data-session="${two}"] [data-slot="session-title"]`, { double: true })
    await driver.waitFor(() => driver.execute(`return document.activeElement?.dataset?.slot === "inline-editor"`), "the inline editor focused")
    xdo.run("key", "ctrl+a")
    xdo.run("type", "--delay", "30", "Pictures")
    xdo.run("key", "Return")
    await driver.waitFor(async () => (await api("GET", `/session/${two}`, project)).json?.title === "Pictures", "the new title on the server")
    xdo.run("mousemove_relative", "--", "0", "40")
  })

  await checks.run("a click on an attached image opens it in a dialog, and Escape closes it", async () => {
    await clickSession(driver, xdo, two)
    await click(driver, xdo, '[data-slot="attachment"][data-type="image"]')
    await driver.waitFor(() => has('[data-slot="dialog-content"] [data-component="image-preview"] img'), "the image dialog")
    assert.equal(await has('[data-component="user-message"] [data-component="image-preview"]'), false, "the preview sits inside the message")
    xdo.run("key", "Escape")
    await driver.waitFor(async () => !(await has('[data-component="image-preview"]')), "the dialog closed by Escape")
  })

  await checks.run("a prompt sent while scrolled up brings the view down to its turn", async () => {
    await clickSession(driver, xdo, one)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${one}`), "the first session")
    await send("Tell me a long story")
    await driver.waitFor(() => bodyHas("END-FIRST"), "the long answer", 30000)
    await driver.waitFor(async () => !(await has('[data-slot="steps-spinner"]')), "the turn to finish", 30000)
    // the real wheel, over the timeline
    const point = await driver.execute(`const r = document.querySelector('[data-slot="session-scroller"]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + 80 }`)
    const win = xdo.appWindow()
    const origin = xdo.windowOrigin(win)
    xdo.run("mousemove", "--sync", String(Math.round(origin.x + point.x)), String(Math.round(origin.y + point.y)))
    await driver.waitFor(async () => {
      xdo.run("click", "--repeat", "5", "--delay", "30", "4")
      return (await distanceToBottom()) > 600
    }, "the view scrolled up")
    await driver.waitFor(() => has('[data-slot="jump-to-latest"]'), "the jump button")
    await send("And another one")
    // while the answer streams, its turn is at the bottom of the view
    await driver.waitFor(() => bodyHas("Second line 3."), "the second answer streaming", 30000)
    // (a chunk may have landed a frame before the view follows it)
    let midway
    await driver.waitFor(async () => (midway = await distanceToBottom()) < 40 && !(await has('[data-slot="jump-to-latest"]')), "the view at the bottom", 5000).catch(() => {
      throw new Error(`the view is ${midway} px above the bottom while the answer streams`)
    })
    assert.equal(await bodyHas("END-SECOND"), false, "the answer ended before the view was checked")
    const turnVisible = await driver.execute(`
      const anchors = document.querySelectorAll('[data-slot="turn-anchor"]'); const last = anchors[anchors.length - 1]
      const s = document.querySelector('[data-slot="session-scroller"]').getBoundingClientRect(); const r = last.getBoundingClientRect()
      return r.bottom > s.top && r.top < s.bottom`)
    assert.ok(turnVisible, "the new turn is in view")
    await driver.waitFor(() => bodyHas("END-SECOND"), "the second answer", 90000)
    assert.equal(await has('[data-slot="jump-to-latest"]'), false, "the view still follows")
  })

  await checks.run("a stopped reply shows its partial answer and no error", async () => {
    await send("Start and be stopped")
    await driver.waitFor(() => bodyHas("PARTIAL-ANSWER"), "the partial answer", 30000)
    await focusPrompt()
    xdo.run("key", "Escape")
    await driver.waitFor(async () => !(await has('[data-slot="steps-spinner"]')), "the stopped turn to end", 30000)
    await sleep(500)
    assert.equal(await has('[data-slot="turn-error"]'), false, await textOf('[data-slot="turn-error"]'))
    assert.ok(await bodyHas("PARTIAL-ANSWER"))
  })

  await checks.run("while an edit waits for approval the turn says it waits for the user", async () => {
    await send("Change alpha to beta")
    await driver.waitFor(() => has('[data-tool="edit"] [data-response="once"]'), "the edit's permission prompt", 30000)
    await driver.waitFor(async () => (await textOf('[data-slot="status-phrase"]')) === "Waiting for your approval", "the waiting status", 10000)
    const steps = [Date.now()]
    await click(driver, xdo, '[data-tool="edit"] [data-response="once"]')
    await driver.waitFor(() => bodyHas("END-EDIT"), "the edit's answer", 30000)
    steps.push(Date.now())
    // the project asks before edits, so the prompt bar offers auto-accept
    const pressed = () => driver.execute(`return document.querySelector('[data-action="prompt-autoaccept"]')?.getAttribute("aria-pressed") ?? null`)
    assert.equal(await pressed(), "false")
    await click(driver, xdo, '[data-action="prompt-autoaccept"]')
    await driver.waitFor(async () => (await pressed()) === "true", "auto-accept on")
    steps.push(Date.now())
    // away and back: a pointer move to where the pointer already is waits for a motion that never comes
    xdo.run("mousemove_relative", "--", "0", "-60")
    await click(driver, xdo, '[data-action="prompt-autoaccept"]')
    await driver.waitFor(async () => (await pressed()) === "false", "auto-accept off")
    steps.push(Date.now())
    return `answer ${steps[1] - steps[0]} ms, on ${steps[2] - steps[1]} ms, off ${steps[3] - steps[2]} ms`
  })

  await checks.run("Ctrl+. and Ctrl+Shift+. switch the agent and the keyboard stays in the prompt", async () => {
    const agent = () => driver.execute(`return document.querySelector('[data-slot="agent-select"]')?.value ?? null`)
    await driver.execute(`window.__keys = []; document.addEventListener("keydown", (e) => window.__keys.push([e.key, e.code, e.ctrlKey, e.shiftKey, e.defaultPrevented].join(" ")))`)
    const keys = () => driver.execute("return window.__keys.join(' | ')")
    const typedAfter = async (what) => {
      await focusPrompt()
      xdo.run("type", "--delay", "40", "xyz")
      await driver
        .waitFor(async () => (await promptText()) === "xyz", `the typed text in the prompt after ${what}`, 5000)
        .catch(async (e) => {
          throw new Error(`${e.message}; the prompt holds ${JSON.stringify(await promptText())}; keys seen: ${await keys()}`)
        })
      xdo.run("key", "ctrl+a", "BackSpace")
      await driver.waitFor(async () => (await promptText()) === "", "the prompt emptied")
    }
    const first = await agent()
    await focusPrompt()
    xdo.run("key", "ctrl+period")
    await driver.waitFor(async () => (await agent()) !== first, "the next agent").catch(async (e) => {
      throw new Error(`${e.message}; keys seen: ${await keys()}`)
    })
    const second = await agent()
    await typedAfter("Ctrl+.")
    await focusPrompt()
    xdo.run("key", "ctrl+shift+period")
    await driver.waitFor(async () => (await agent()) === first, "the previous agent again").catch(async (e) => {
      throw new Error(`${e.message}; keys seen: ${await keys()}`)
    })
    await typedAfter("Ctrl+Shift+.")
    await focusPrompt()
    xdo.run("key", "ctrl+semicolon")
    // the page's MCP dialog opens for Ctrl+; and closes with Escape
    await driver.waitFor(() => has('[data-slot="dialog-content"]'), "the MCP dialog")
    xdo.run("key", "Escape")
    await driver.waitFor(async () => !(await has('[data-slot="dialog-content"]')), "the MCP dialog closed")
    await typedAfter("Ctrl+;")
    await shot("page")
    return `${first} → ${second} → ${first}`
  })

  await checks.run("fork fills the new session's prompt and leaves the original's empty", async () => {
    await send("/fork")
    await driver.waitFor(() => has('[data-slot="fork-list"] button'), "the fork dialog", 10000)
    assert.equal(await promptText(), "", "the slash command's text stays in the prompt")
    await click(driver, xdo, '[data-slot="fork-list"] button', { text: "Tell me a long story" })
    await driver.waitFor(async () => !(await pathname()).endsWith(`/session/${one}`), "the forked session", 20000)
    await driver.waitFor(async () => (await promptText()) === "Tell me a long story", "the chosen message in the new session's prompt", 10000)
    await clickSession(driver, xdo, one)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${one}`), "back in the original session")
    await driver.waitFor(() => has('[data-component="prompt-input"]'), "its prompt")
    assert.equal(await promptText(), "", "the original session's prompt")
  })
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
