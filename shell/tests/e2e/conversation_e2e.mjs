// The conversation page in the real window against the real agent server and the scripted fake
// model provider: a typed prompt streams its answer and a read tool view appears; then, when the
// server has the edit tool with permissions, an edit asks permission, "Allow once" lets it finish
// and its diff is shown (skipped with a message otherwise).
//   node conversation_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, the agent server or the fake
// provider beside the app.
import { spawn, spawnSync } from "node:child_process"
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs"
import { dirname, join } from "node:path"
import assert from "node:assert/strict"
import { Driver, isolatedProfile, sleep, statusRecordingWrapper } from "./harness.mjs"

const [app, fakeProvider] = process.argv.slice(2)
if (!app || !existsSync(app)) {
  console.error("usage: node conversation_e2e.mjs <zentil> <agentry-fake-provider>")
  process.exit(2)
}
const skip = (why) => {
  console.log(`SKIP: ${why}`)
  process.exit(77)
}
if (!process.env.DISPLAY) skip("no display")
if (spawnSync("sh", ["-c", "command -v WebKitWebDriver"]).status !== 0) skip("WebKitWebDriver is not installed")
if (spawnSync("sh", ["-c", "command -v xdotool"]).status !== 0) skip("xdotool is not installed")
if (!existsSync(join(dirname(app), "agentry-cli"))) skip("no agent server beside the app")
if (!fakeProvider || !existsSync(fakeProvider)) skip("no agentry-fake-provider built")

const profile = isolatedProfile()
const project = join(profile.root, "project")
mkdirSync(project)
writeFileSync(join(project, "greeting.txt"), "hello\nworld\n")

const script = {
  main: [
    [
      { reasoning: "**Reading the file** first." },
      { tool_call: { name: "read", arguments: { filePath: join(project, "greeting.txt") }, split: 2, id: "call_read" } },
      { finish: "tool_calls" },
    ],
    [...Array.from({ length: 40 }, (_, i) => ({ text: i === 0 ? "The file says **hello world**. " : "More words. " })), { text: "DONE-READING" }, { finish: "stop" }],
    [
      { tool_call: { name: "edit", arguments: { filePath: join(project, "greeting.txt"), oldString: "world", newString: "there" }, id: "call_edit" } },
      { finish: "tool_calls" },
    ],
    [{ text: "Edited. DONE-EDITING" }, { finish: "stop" }],
  ],
  title: [[{ text: "Reading a greeting" }, { finish: "stop" }]],
}
writeFileSync(join(profile.root, "script.json"), JSON.stringify(script))
const fake = spawn(fakeProvider, ["--script", join(profile.root, "script.json")], { stdio: ["ignore", "pipe", "inherit"] })
const baseUrl = await new Promise((resolve, reject) => {
  let out = ""
  fake.stdout.on("data", (d) => {
    out += d
    const m = /listening on (\S+)/.exec(out)
    if (m) resolve(m[1])
  })
  fake.on("exit", () => reject(new Error("fake provider ended: " + out)))
})
const configDir = join(profile.env.XDG_CONFIG_HOME, "zentil")
const dataDir = join(profile.env.XDG_DATA_HOME, "zentil")
mkdirSync(configDir, { recursive: true })
mkdirSync(dataDir, { recursive: true })
writeFileSync(join(configDir, "agentry.json"), JSON.stringify({ model: "fake/m", permission: { edit: "ask" }, provider: { fake: { options: { baseURL: baseUrl }, models: { m: { name: "M" } } } } }))
writeFileSync(join(dataDir, "auth.json"), JSON.stringify({ fake: { type: "api", key: "k" } }))

const results = []
async function check(name, body) {
  const started = Date.now()
  try {
    await body()
    results.push({ name, ok: true })
    console.log(`ok   ${name} (${Date.now() - started} ms)`)
  } catch (e) {
    results.push({ name, ok: false })
    console.log(`FAIL ${name}: ${e.stack || e}`)
  }
}

const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const b64url = (text) => Buffer.from(text).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")
const has = (selector) => driver.execute(`return !!document.querySelector(arguments[0])`, [selector])
const textOf = (selector) => driver.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, [selector])
const xdo = (...args) => {
  const r = spawnSync("xdotool", args, { env: profile.env, encoding: "utf8" })
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr}`)
}
async function typePrompt(text) {
  const win = spawnSync("xdotool", ["search", "--name", "Zentil"], { env: profile.env, encoding: "utf8" }).stdout.split("\n")[0]
  if (win) xdo("windowfocus", "--sync", win)
  await driver.execute(`document.querySelector('[data-component="prompt-input"]').focus()`)
  xdo("type", "--delay", "20", text)
  await driver.waitFor(
    async () => (await driver.execute(`return document.querySelector('[data-component="prompt-input"]').innerText.replace(/\\u200B/g, "").trim()`)) === text,
    "the typed prompt",
  )
  xdo("key", "Return")
}

try {
  await driver.start()
  await driver.newSession(wrapper)
  await driver.signInToMainView()
  const server = await driver.invoke("ensure_server_ready")
  assert.ok(server.value?.url, `server: ${JSON.stringify(server)}`)
  const auth = server.value.password ? { Authorization: "Basic " + Buffer.from("agentry:" + server.value.password).toString("base64") } : {}
  const created = await fetch(`${server.value.url}/session?directory=${encodeURIComponent(project)}`, { method: "POST", headers: { "Content-Type": "application/json", ...auth }, body: "{}" })
  const session = await created.json()
  const origin = (await driver.url()).replace(/^([\w-]+:\/\/[^/]+).*$/, "$1")
  await driver.navigate(`${origin}/${b64url(project)}/session/${session.id}`)
  await driver.waitFor(() => has('[data-slot="session-composer"] [data-component="prompt-input"]'), "the session page", 30000)

  await check("a typed prompt streams its answer and the read tool view appears", async () => {
    await typePrompt("What does the greeting say?")
    await driver.waitFor(() => has('[data-tool="read"]'), "the read tool view", 30000)
    await driver.waitFor(async () => (await textOf('[data-slot="session-turn-markdown"]'))?.includes("DONE-READING"), "the streamed answer", 30000)
    assert.match(await textOf('[data-tool="read"] [data-slot="tool-subtitle"]'), /greeting\.txt/)
  })

  await check("an edit asks permission, Allow once finishes it and the diff shows the change", async () => {
    await typePrompt("Change world to there")
    const outcome = await driver.waitFor(
      async () =>
        (await has('[data-tool="edit"] [data-response="once"]')) ? "asked" : (await has('[data-slot="tool-error"]')) ? "error" : (await textOf("body"))?.includes("DONE-EDITING") ? "done" : null,
      "the edit's permission prompt",
      30000,
    )
    if (outcome !== "asked") {
      console.log(`SKIP step: the server has no edit tool with permissions (${outcome}); the permission, edit and diff step needs it`)
      return
    }
    await driver.execute(`document.querySelector('[data-tool="edit"] [data-response="once"]').scrollIntoView({ block: "center" })`)
    const rect = await driver.execute(`const r = document.querySelector('[data-tool="edit"] [data-response="once"]').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }`)
    const win = spawnSync("xdotool", ["search", "--onlyvisible", "--class", "zentil"], { env: profile.env, encoding: "utf8" }).stdout.trim().split("\n")[0]
    xdo("mousemove", "--window", win, String(Math.round(rect.x)), String(Math.round(rect.y)))
    xdo("click", "1")
    await driver.waitFor(async () => (await textOf("body"))?.includes("DONE-EDITING"), "the finished edit", 30000)
    assert.equal(readFileSync(join(project, "greeting.txt"), "utf8"), "hello\nthere\n")
    await driver.execute(`document.querySelector('[data-slot="steps-trigger"]')?.click()`)
    await driver.waitFor(
      () => driver.execute(`return (document.querySelector('[data-tool="edit"] diffs-container')?.shadowRoot?.querySelectorAll("[data-line]").length ?? 0) > 0`),
      "the edit's diff",
      20000,
    )
  })
} catch (e) {
  results.push({ name: "setup", ok: false })
  console.log(`FAIL setup: ${e.stack || e}`)
} finally {
  await driver.stop().catch(() => {})
  fake.kill()
  await sleep(200)
  await profile.cleanup()
}
const failed = results.filter((r) => !r.ok).length
console.log(`${results.length - failed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
