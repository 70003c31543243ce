// The composer in the real window on the real agent server and the scripted fake model
// provider, typed through xdotool on the test display: a prompt with an "@file" mention is
// shown at once and its answer streams; a refused prompt comes back into the editor; a model
// switch reaches the next request; "/undo" and "/redo" once the server offers revert.
//   node composer_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, WebKitWebDriver, xdotool or the agent server beside the app.
import { spawn, spawnSync } from "node:child_process"
import { existsSync, mkdirSync, writeFileSync } from "node:fs"
import { dirname, join } from "node:path"
import assert from "node:assert/strict"
import { Driver, isolatedProfile, sleep } from "./harness.mjs"

const [app, fakeProvider] = process.argv.slice(2)
if (!app || !existsSync(app) || !fakeProvider || !existsSync(fakeProvider)) {
  console.error("usage: node composer_e2e.mjs <zentil> <agentry-fake-provider>")
  process.exit(2)
}
const skip = (why) => {
  console.log(`SKIP: ${why}`)
  process.exit(77)
}
if (!process.env.DISPLAY) skip("no display")
for (const tool of ["WebKitWebDriver", "xdotool"])
  if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) skip(`${tool} is not installed`)
if (!existsSync(join(dirname(app), "agentry-cli"))) skip("no agent server beside the app")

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

// The fake model provider, answering "You said: …" word by word.
const provider = spawn(fakeProvider, [], { stdio: ["ignore", "pipe", "inherit"] })
const providerUrl = await new Promise((resolve, reject) => {
  let out = ""
  provider.stdout.on("data", (d) => {
    out += d
    const m = /listening on (\S+)/.exec(out)
    if (m) resolve(m[1])
  })
  provider.once("exit", () => reject(new Error("the fake provider ended: " + out)))
})

const profile = isolatedProfile()
const project = join(profile.root, "project")
mkdirSync(project, { recursive: true })
writeFileSync(join(project, "notes.md"), "# Notes\n")
const configDir = join(profile.env.XDG_CONFIG_HOME, "zentil")
mkdirSync(configDir, { recursive: true })
const baseURL = providerUrl.replace(/\/$/, "").endsWith("/v1") ? providerUrl : providerUrl.replace(/\/$/, "") + "/v1"
writeFileSync(
  join(configDir, "agentry.json"),
  JSON.stringify({
    model: "fake/echo",
    provider: {
      fake: {
        name: "Fake",
        npm: "@ai-sdk/openai-compatible",
        options: { baseURL, apiKey: "k" },
        models: { echo: { name: "Echo" }, "echo-two": { name: "Echo Two" } },
      },
    },
  }),
)

const driver = new Driver(profile.env)
const xdo = (...args) => {
  const r = spawnSync("xdotool", args, { encoding: "utf8", env: profile.env })
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr}`)
  return r.stdout.trim()
}
const typeText = async (text) => {
  xdo("type", "--delay", "40", text)
  await sleep(200)
}
const key = async (name) => {
  xdo("key", name)
  await sleep(200)
}
const focusEditor = async () => {
  const win = xdo("search", "--name", "Zentil").split("\n")[0]
  xdo("windowfocus", "--sync", win)
  await driver.execute(`document.querySelector('[data-component="prompt-input"]').focus()`)
}
const editorText = () => driver.execute(`return document.querySelector('[data-component="prompt-input"]').innerText.replace(/\\u200B/g, "")`)
const b64 = (text) => Buffer.from(text).toString("base64url")
let server
const api = async (method, path, body) => {
  const res = await fetch(`${server.url.replace(/\/$/, "")}${path}${path.includes("?") ? "&" : "?"}directory=${encodeURIComponent(project)}`, {
    method,
    headers: { authorization: "Basic " + Buffer.from(`agentry:${server.password ?? ""}`).toString("base64"), "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  return { status: res.status, body: await res.json().catch(() => null) }
}
const openSession = async (id) => {
  const base = (await driver.url()).replace(/^([\w-]+:\/\/[^/]+).*$/, "$1")
  await driver.navigate(`${base}/${b64(project)}/session${id ? `/${id}` : ""}`)
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="prompt-input"]')`), "the composer", 30000)
  await driver.waitFor(() => driver.execute(`return document.querySelector('[data-slot="model-name"]')?.textContent`), "a model in the prompt bar", 30000)
}

try {
  await driver.start()
  await driver.newSession(app)
  await driver.signInToMainView()
  const ready = await driver.invoke("ensure_server_ready")
  assert.ok(ready.value?.url, `the agent server: ${JSON.stringify(ready)}`)
  server = ready.value
  let sessionID

  await check("a prompt with an @file mention is shown at once and its answer streams", async () => {
    await openSession()
    await focusEditor()
    await typeText("read @note")
    await driver.waitFor(() => driver.execute(`return [...document.querySelectorAll('[data-slot="popover-item"]')].some((e) => e.textContent.includes("notes.md"))`), "notes.md in the mention list")
    await key("Return")
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="prompt-input"] [data-type="file"][data-path="notes.md"]')`), "the file pill")
    await key("BackSpace")
    await typeText("please")
    await key("Return")
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-slot="user-body"]')`), "the user's message", 5000)
    sessionID = await driver.waitFor(() => driver.execute(`return location.pathname.split("/session/")[1] || null`), "the new session in the address")
    await driver.waitFor(
      () => driver.execute(`return [...document.querySelectorAll('[data-slot="session-turn-markdown"]')].some((e) => e.textContent.includes("You said"))`),
      "the streamed answer",
      30000,
    )
    const messages = await api("GET", `/session/${sessionID}/message`)
    const user = messages.body.find((m) => m.info.role === "user")
    assert.ok(user.parts.some((p) => p.type === "file" && p.url === `file://${project}/notes.md`), JSON.stringify(user.parts))
  })

  await check("a prompt the server refuses comes back into the editor", async () => {
    await openSession("ses_missing")
    await focusEditor()
    await typeText("this one is refused")
    await key("Return")
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="toast"]')`), "the failure toast", 10000)
    await driver.waitFor(async () => (await editorText()).trim() === "this one is refused", "the text back in the editor", 5000)
  })

  await check("a model chosen in the prompt bar is used by the next request", async () => {
    assert.ok(sessionID, "the first check made a session")
    await openSession(sessionID)
    await driver.execute(`document.querySelector('[data-slot="model-button"]').click()`)
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="model-popover"] [data-model="echo-two"]')`), "the model list")
    await driver.execute(`document.querySelector('[data-component="model-popover"] [data-model="echo-two"]').click()`)
    await driver.waitFor(async () => (await driver.execute(`return document.querySelector('[data-slot="model-name"]').textContent`)) === "Echo Two", "Echo Two chosen")
    await focusEditor()
    await typeText("again")
    await key("Return")
    await driver.waitFor(async () => {
      const messages = await api("GET", `/session/${sessionID}/message`)
      const users = messages.body.filter((m) => m.info.role === "user")
      return users.length === 2 && users[1].info.model?.modelID === "echo-two"
    }, "the second prompt on echo-two", 15000)
  })

  await check("/undo then /redo", async () => {
    const probe = await api("POST", `/session/${sessionID}/unrevert`)
    if (probe.status === 501) {
      console.log("note: skipped /undo and /redo: the agent server answers 501 to revert")
      return
    }
    await driver.waitFor(
      () => driver.execute(`return [...document.querySelectorAll('[data-slot="session-turn-markdown"]')].filter((e) => e.textContent.includes("You said")).length >= 2`),
      "the second answer",
      30000,
    )
    await focusEditor()
    await typeText("/undo")
    await key("Return")
    await driver.waitFor(async () => (await editorText()).trim() === "again", "the undone prompt in the editor", 10000)
    await key("ctrl+a")
    await key("BackSpace")
    await typeText("/redo")
    await key("Return")
    await driver.waitFor(async () => (await api("GET", `/session/${sessionID}`)).body?.revert === undefined, "the session unreverted", 10000)
  })
} catch (e) {
  console.log(`FAIL setup: ${e.stack || e}\n${driver.output.slice(-2000)}`)
  results.push({ name: "setup", ok: false })
} finally {
  await driver.stop()
  provider.kill("SIGTERM")
  await profile.cleanup()
}
const failed = results.filter((r) => !r.ok)
console.log(`${results.length - failed.length} passed, ${failed.length} failed`)
process.exit(failed.length ? 1 : 0)
