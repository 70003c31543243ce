// Permission prompts that auto-accept never answers, in the real window against the real agent
// server and the scripted fake model provider, with the real pointer and keys. With auto-accept
// of edits switched on from the prompt bar (an ordinary edit is then answered by itself), the
// model's write of .git/config asks with the change as a command and its reason, stays
// unanswered through reloads in both colour schemes, and "Deny" leaves the file as it was; the
// memory tool shows the exact line it appends, as text, and "Allow once" writes that line to the
// memory file.
//   node permission_prompts_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, git, WebKitWebDriver, the agent server or the
// fake provider beside the app. Screenshots go to $ZENTIL_E2E_SHOTS or $TMPDIR/zentil-e2e-shots.
import { spawnSync } from "node:child_process"
import { existsSync, readFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import {
  Checks,
  Driver,
  agentApi,
  click,
  projectProfile,
  realWindowArgs,
  screenshots,
  sleep,
  statusRecordingWrapper,
  typePrompt,
  useFakeModel,
  xdotool,
} from "./harness.mjs"

const { app, fakeProvider } = realWindowArgs("permission_prompts_e2e.mjs", { fakeProvider: true, tools: ["xdotool", "git"] })

const { profile, project } = projectProfile({ "notes.txt": "alpha\n" })
const git = spawnSync("git", ["init", "-q", project], { env: profile.env, encoding: "utf8" })
if (git.status !== 0) throw new Error(`git init: ${git.stderr}`)
const gitConfig = join(project, ".git", "config")
const gitConfigBefore = readFileSync(gitConfig)
const memoryFile = join(profile.env.HOME, ".config", "zentil", "memory", "memory.md")
// Markup in the note: the prompt must show it as the characters the file receives.
const NOTE = 'Prefers <b>tables</b> & **short** "answers"'

const script = {
  main: [
    // an ordinary edit, which auto-accept answers, then a write of the repository's configuration
    [{ tool_call: { name: "edit", arguments: { filePath: join(project, "notes.txt"), oldString: "alpha", newString: "beta" }, id: "call_edit" } }, { finish: "tool_calls" }],
    [
      { tool_call: { name: "write", arguments: { filePath: gitConfig, content: "[core]\n\tfsmonitor = ./run-me.sh\n" }, id: "call_protected" } },
      { finish: "tool_calls" },
    ],
    // "Deny" ends that turn; the next prompt has the model keep a note
    [{ tool_call: { name: "memory", arguments: { content: NOTE }, id: "call_memory" } }, { finish: "tool_calls" }],
    [{ text: "Noted. DONE-MEMORY" }, { finish: "stop" }],
  ],
  title: Array.from({ length: 4 }, () => [{ text: "Permissions" }, { finish: "stop" }]),
}
const { fake } = await useFakeModel(fakeProvider, profile, script, { permission: { edit: "ask" } })

const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "permission")
const checks = new Checks({ onFail: (name) => shot(`failed-${name}`) })
const has = (selector) => driver.has(selector)
const textOf = (selector) => driver.textOf(selector)
const bodyHas = (text) => driver.execute(`return document.body.innerText.includes(arguments[0])`, [text])
const autoAccept = () => driver.execute(`return document.querySelector('[data-action="prompt-autoaccept"]')?.getAttribute("aria-pressed") ?? null`)

const PROTECTED = '[data-tool="write"] [data-slot="permission-detail"][data-kind="protected_write"]'
const MEMORY = '[data-tool="memory"] [data-slot="permission-detail"][data-kind="memory"]'

// The page in `scheme`, loaded again on the session: the prompt is drawn from the server's
// pending requests, as after a restart of the window.
async function showIn(scheme, selector) {
  await driver.execute(`localStorage.setItem("zentil-color-scheme", arguments[0])`, [scheme])
  await driver.refresh()
  await driver.waitFor(() => driver.execute(`return document.documentElement.dataset.colorScheme === arguments[0]`, [scheme]), `the ${scheme} scheme`)
  await driver.waitFor(() => has(selector), `the prompt after the reload in the ${scheme} scheme`)
  await driver.execute(`document.querySelector(arguments[0]).closest('[data-component="tool-part"]').scrollIntoView({ block: "center" })`, [selector])
  // the pointer off the page, so no hover colours the buttons (no --sync: a pointer already there
  // never reports the motion it waits for)
  xdo.run("mousemove", "0", "0")
  await sleep(300)
}

try {
  await driver.startSignedIn(wrapper)
  const request = agentApi(await driver.agentServer())
  const pending = async () => {
    const r = await request("GET", "/permission", project)
    assert.equal(r.status, 200, r.text)
    return r.json
  }
  const created = await request("POST", "/session", project, {})
  assert.equal(created.status, 200, created.text)
  const session = created.json.id
  await driver.openSession(project, session)
  let protectedRequest

  await checks.run("auto-accept switched on from the prompt bar answers an edit by itself", async () => {
    await click(driver, xdo, '[data-action="prompt-autoaccept"]')
    await driver.waitFor(async () => (await autoAccept()) === "true", "auto-accept on")
    await typePrompt(driver, xdo, "Tidy the notes and the repository", 20)
    xdo.run("key", "Return")
    await driver.waitFor(() => readFileSync(join(project, "notes.txt"), "utf8") === "beta\n", "the edit answered by auto-accept")
  })

  await checks.run("a write of .git/config asks with its command and reason, and auto-accept leaves it", async () => {
    const outcome = await driver.waitFor(
      async () => ((await has(PROTECTED)) ? "asked" : !readFileSync(gitConfig).equals(gitConfigBefore) ? "written without an answer" : null),
      "the protected write's prompt",
    )
    assert.equal(outcome, "asked")
    assert.equal(await textOf(`${PROTECTED} [data-slot="permission-command"] code`), "change .git/config")
    // the command reads as a shell line
    const prefix = await driver.execute(`return getComputedStyle(document.querySelector(arguments[0]), "::before").content`, [`${PROTECTED} [data-slot="permission-command"] code`])
    assert.equal(prefix, '"$ "')
    assert.equal(await textOf(`${PROTECTED} [data-slot="permission-reason"]`), "These files can make git or the shell run commands")
    const buttons = await driver.execute(`return [...document.querySelectorAll('[data-tool="write"] [data-slot="permission-actions"] button')].map((b) => b.textContent)`)
    assert.deepEqual(buttons, ["Deny", "Allow always", "Allow once"])
    const asked = (await pending()).filter((p) => p.sessionID === session)
    assert.deepEqual(asked.map((p) => p.permission), ["protected_write"], JSON.stringify(asked))
    protectedRequest = asked[0]
    assert.equal(await autoAccept(), "true", "auto-accept is still on")
  })

  await checks.run("the protected write's prompt in light and dark, still unanswered after each reload", async () => {
    assert.ok(protectedRequest, "the prompt was shown")
    for (const scheme of ["light", "dark"]) {
      await showIn(scheme, PROTECTED)
      assert.equal(await autoAccept(), "true", `auto-accept after the reload in the ${scheme} scheme`)
      await shot(`protected-write-${scheme}`)
      const asked = (await pending()).filter((p) => p.sessionID === session)
      assert.deepEqual(asked.map((p) => p.id), [protectedRequest.id], `still pending in the ${scheme} scheme`)
    }
    assert.deepEqual(readFileSync(gitConfig), gitConfigBefore, ".git/config changed before the answer")
  })

  await checks.run("Deny with the pointer refuses the write: .git/config is unchanged on disk", async () => {
    await click(driver, xdo, '[data-tool="write"] [data-response="reject"]')
    await driver.waitFor(async () => (await pending()).every((p) => p.sessionID !== session), "the request answered")
    await driver.waitFor(async () => !(await has('[data-slot="steps-spinner"]')), "the turn to end")
    assert.deepEqual(readFileSync(gitConfig), gitConfigBefore, ".git/config changed")
    const messages = (await request("GET", `/session/${session}/message`, project)).json
    const write = messages.flatMap((m) => m.parts).find((p) => p.type === "tool" && p.callID === "call_protected")
    assert.equal(write?.state?.status, "error", JSON.stringify(write?.state))
    assert.match(write.state.error, /rejected/)
  })

  await checks.run("a memory note shows its exact line; Allow once writes exactly that line", async () => {
    await typePrompt(driver, xdo, "Remember how I like answers", 20)
    xdo.run("key", "Return")
    const outcome = await driver.waitFor(async () => ((await has(MEMORY)) ? "asked" : existsSync(memoryFile) ? "written without an answer" : null), "the memory prompt")
    assert.equal(outcome, "asked")
    assert.equal(await textOf(`${MEMORY} [data-slot="permission-label"]`), "To be added to your memory:")
    const line = await textOf(`${MEMORY} [data-slot="permission-line"]`)
    assert.match(line, /^- \d{4}-\d{2}-\d{2}: /)
    assert.equal(line.slice(line.indexOf(": ") + 2), NOTE)
    assert.equal(await has(`${MEMORY} b, ${MEMORY} strong`), false, "the note's markup was drawn")
    const asked = (await pending()).filter((p) => p.sessionID === session)
    assert.deepEqual(asked.map((p) => [p.permission, p.metadata?.line]), [["memory", line]])
    for (const scheme of ["dark", "light"]) {
      await showIn(scheme, MEMORY)
      assert.equal(await textOf(`${MEMORY} [data-slot="permission-line"]`), line)
      await shot(`memory-${scheme}`)
    }
    // auto-accept is on and left it too
    assert.equal(await autoAccept(), "true")
    assert.deepEqual((await pending()).filter((p) => p.sessionID === session).map((p) => p.id), [asked[0].id])
    assert.equal(existsSync(memoryFile), false, "the memory file was written before the answer")
    await click(driver, xdo, '[data-tool="memory"] [data-response="once"]')
    await driver.waitFor(() => bodyHas("DONE-MEMORY"), "the answer after the note")
    assert.equal(readFileSync(memoryFile, "utf8"), `${line}\n`)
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
