// The conversation page in the real window against the real agent server and the scripted fake
// model provider: a typed prompt streams its answer and a read tool view appears; then an edit
// asks permission, "Allow once" lets it finish and its diff is shown.
//   node conversation_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, the agent server or the fake
// provider beside the app.
import { readFileSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import {
  Checks,
  Driver,
  agentApi,
  projectProfile,
  realWindowArgs,
  sleep,
  statusRecordingWrapper,
  typePrompt,
  useFakeModel,
  xdotool,
} from "./harness.mjs"

const { app, fakeProvider } = realWindowArgs("conversation_e2e.mjs", { fakeProvider: true })

const { profile, project } = projectProfile({ "greeting.txt": "hello\nworld\n" })

const CODE_BLOCK = '\n\n```py\ndef greet(name):\n\n    return f"hello {name}" < 2  # <b>\n```\n\n'
const script = {
  main: [
    [
      { reasoning: "**Reading the file** first." },
      { tool_call: { name: "read", arguments: { filePath: join(project, "greeting.txt") }, split: 2, id: "call_read" } },
      { finish: "tool_calls" },
    ],
    [...Array.from({ length: 40 }, (_, i) => ({ text: i === 0 ? "The file says **hello world**. " : "More words. " })), { text: CODE_BLOCK }, { text: "DONE-READING" }, { finish: "stop" }],
    [
      { tool_call: { name: "edit", arguments: { filePath: join(project, "greeting.txt"), oldString: "world", newString: "there" }, id: "call_edit" } },
      { finish: "tool_calls" },
    ],
    [{ text: "Edited. DONE-EDITING" }, { finish: "stop" }],
  ],
  title: [[{ text: "Reading a greeting" }, { finish: "stop" }]],
}
const { fake } = await useFakeModel(fakeProvider, profile, script, { permission: { edit: "ask" } })

const checks = new Checks()
const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const has = (selector) => driver.execute(`return !!document.querySelector(arguments[0])`, [selector])
const textOf = (selector) => driver.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, [selector])
// A turn folds its steps when it stops working, which is after its last text has streamed in:
// open them only once no turn shows its spinner, or the fold closes them again.
const expandSteps = async () => {
  await driver.waitFor(async () => !(await has('[data-slot="steps-spinner"]')), "the turn to finish", 30000)
  await driver.execute(`for (const b of document.querySelectorAll('[data-slot="steps-trigger"][aria-expanded="false"]')) b.click()`)
}
async function sendPrompt(text) {
  await typePrompt(driver, xdo, text, 20)
  xdo.run("key", "Return")
}

try {
  await driver.startSignedIn(wrapper)
  const created = await agentApi(await driver.agentServer())("POST", "/session", project, {})
  assert.equal(created.status, 200, created.text)
  await driver.openSession(project, created.json.id)

  await checks.run("a typed prompt streams its answer and the read tool view appears", async () => {
    await sendPrompt("What does the greeting say?")
    await driver.waitFor(async () => (await textOf('[data-slot="session-turn-markdown"]'))?.includes("DONE-READING"), "the streamed answer", 30000)
    // A finished turn folds its steps away: the tool views show once they are opened.
    await expandSteps()
    await driver.waitFor(() => has('[data-tool="read"] [data-slot="tool-subtitle"]'), "the read tool view", 10000)
    const subtitle = await textOf('[data-tool="read"] [data-slot="tool-subtitle"]')
    assert.match(subtitle ?? "", /greeting\.txt/, await driver.execute(`return document.querySelector('[data-tool="read"]')?.outerHTML`))
    // the answer's code block is coloured, its text as written
    const code = '[data-slot="session-turn-markdown"] pre.shiki'
    await driver.waitFor(() => has(`${code} .hl-syntax-keyword`), "the code block's colours", 30000)
    // the keyword's class gives it the theme's keyword colour, not the block's own
    const block = await driver.execute(
      `const pre = document.querySelector(arguments[0]); const keyword = pre.querySelector(".hl-syntax-keyword")
       const probe = document.createElement("span"); probe.style.color = "var(--syntax-keyword)"; pre.append(probe)
       const colours = { keyword: getComputedStyle(keyword).color, theme: getComputedStyle(probe).color, block: getComputedStyle(pre).color }; probe.remove()
       return { text: pre.textContent, lines: pre.querySelectorAll(".line").length, copy: !!pre.parentElement.querySelector('[data-slot="markdown-copy-button"]'), keyword: colours.keyword === colours.theme && colours.keyword !== colours.block }`,
      [code],
    )
    assert.deepEqual(block, { text: 'def greet(name):\n\n    return f"hello {name}" < 2  # <b>', lines: 3, copy: true, keyword: true })
  })

  await checks.run("an edit asks permission, Allow once finishes it and the diff shows the change", async () => {
    await sendPrompt("Change world to there")
    const outcome = await driver.waitFor(
      async () =>
        (await has('[data-tool="edit"] [data-response="once"]')) ? "asked" : (await has('[data-slot="tool-error"]')) ? "error" : (await textOf("body"))?.includes("DONE-EDITING") ? "done" : null,
      "the edit's permission prompt",
      30000,
    )
    assert.equal(outcome, "asked", "the edit asks before it changes the file")
    await driver.execute(`document.querySelector('[data-tool="edit"] [data-response="once"]').scrollIntoView({ block: "center" })`)
    const rect = await driver.execute(`const r = document.querySelector('[data-tool="edit"] [data-response="once"]').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }`)
    xdo.run("mousemove", "--window", xdo.appWindow(), String(Math.round(rect.x)), String(Math.round(rect.y)))
    xdo.run("click", "1")
    // The answer's text streams inside the open steps before the turn ends; the turn's summary
    // shows it once the session is idle, and only then are the steps folded away.
    await driver.waitFor(
      () => driver.execute(`return [...document.querySelectorAll('[data-slot="session-turn-markdown"]')].some((e) => e.textContent.includes("DONE-EDITING"))`),
      "the finished edit",
      30000,
    )
    assert.equal(readFileSync(join(project, "greeting.txt"), "utf8"), "hello\nthere\n")
    // The finished edit's view opens on a click of its header, as the user would open it; both
    // are drawn a moment after the click that shows the steps.
    await driver.waitFor(
      () =>
        driver.execute(`
          if ((document.querySelector('[data-tool="edit"] diffs-container')?.shadowRoot?.querySelectorAll("[data-line]").length ?? 0) > 0) return true
          for (const b of document.querySelectorAll('[data-slot="steps-trigger"][aria-expanded="false"]')) b.click()
          document.querySelector('[data-tool="edit"] [data-component="tool"]:not([data-open]) [data-slot="tool-header"]')?.click()
          return false`),
      "the edit's diff",
      20000,
    ).catch(async (e) => {
      const shot = await driver.screenshot().catch(() => null)
      if (shot) writeFileSync(join(profile.root, "..", "zentil-conversation-e2e.png"), Buffer.from(shot, "base64"))
      throw new Error(`${e.message}; the edit's view: ${await driver.execute(`return document.querySelector('[data-tool="edit"]')?.outerHTML.slice(0, 1500)`)}`)
    })
  })
} catch (e) {
  checks.fail("setup", e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-4000))
} finally {
  await driver.stop().catch(() => {})
  fake.stop()
  await sleep(200)
  await profile.cleanup()
}
process.exit(checks.exitCode())
