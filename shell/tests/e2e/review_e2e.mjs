// The file side of the session page in the real window against the real agent server and the
// scripted fake model provider: the agent writes a file, the sidebar's tree shows it as added,
// the review shows the turn's change, and a comment on one of its lines becomes a prompt chip.
//   node review_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, the agent server or the fake
// provider beside the app. With ZENTIL_E2E_SHOTS set to a folder, screenshots are written there.
import { spawn, spawnSync } from "node:child_process"
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs"
import { dirname, join } from "node:path"
import assert from "node:assert/strict"
import { Driver, isolatedProfile, sleep, statusRecordingWrapper } from "./harness.mjs"

const [app, fakeProvider] = process.argv.slice(2)
if (!app || !existsSync(app)) {
  console.error("usage: node review_e2e.mjs <zentil> <agentry-fake-provider>")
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
writeFileSync(join(project, "README.md"), "# Project\n")
const REPORT = "# Quarterly report\nRevenue rose sharply.\nCosts stayed flat.\n"

const script = {
  main: [
    [{ tool_call: { name: "write", arguments: { filePath: join(project, "report.md"), content: REPORT }, id: "call_write" } }, { finish: "tool_calls" }],
    [{ text: "Written. DONE-WRITING" }, { finish: "stop" }],
  ],
  title: [[{ text: "Writing a report" }, { finish: "stop" }]],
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
writeFileSync(join(configDir, "agentry.json"), JSON.stringify({ model: "fake/m", permission: { edit: "allow" }, provider: { fake: { options: { baseURL: baseUrl }, models: { m: { name: "M" } } } } }))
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
  return r.stdout
}
const appWindow = () => xdo("search", "--onlyvisible", "--class", "zentil").trim().split("\n")[0]
const shot = async (name) => {
  const dir = process.env.ZENTIL_E2E_SHOTS
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await driver.screenshot(), "base64"))
}
/** Clicks at a point of the page (CSS pixels of the viewport) with the real pointer. */
async function clickAt(point) {
  const win = appWindow()
  xdo("windowfocus", "--sync", win)
  xdo("mousemove", "--window", win, String(Math.round(point.x)), String(Math.round(point.y)))
  xdo("click", "1")
}

try {
  await driver.start()
  await driver.newSession(wrapper)
  await driver.signInToMainView()
  const server = await driver.invoke("ensure_server_ready")
  assert.ok(server.value?.url, `server: ${JSON.stringify(server)}`)
  const auth = server.value.password ? { Authorization: "Basic " + Buffer.from("agentry:" + server.value.password).toString("base64") } : {}
  const api = (path, body) =>
    fetch(`${server.value.url}${path}${path.includes("?") ? "&" : "?"}directory=${encodeURIComponent(project)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...auth },
      body: JSON.stringify(body ?? {}),
    })
  const session = await (await api("/session")).json()
  const origin = (await driver.url()).replace(/^([\w-]+:\/\/[^/]+).*$/, "$1")
  await driver.navigate(`${origin}/${b64url(project)}/session/${session.id}`)
  await driver.waitFor(() => has('[data-slot="session-composer"] [data-component="prompt-input"]'), "the session page", 30000)
  if (!(await has("#sidebar-file-tree-slot"))) {
    xdo("windowfocus", "--sync", appWindow())
    xdo("key", "ctrl+b")
  }
  await driver.waitFor(() => has('#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="README.md"]'), "the project's files in the sidebar", 30000)

  await check("the agent's new file shows as added in the tree and as the turn's change in the review", async () => {
    // the prompt goes straight to the server: this check is about what the window shows of the turn
    const sent = api(`/session/${session.id}/message`, { agent: "build", model: { providerID: "fake", modelID: "m" }, parts: [{ type: "text", text: "Write the quarterly report" }] })
    sent.catch(() => {})
    await driver.waitFor(() => existsSync(join(project, "report.md")), "the written file", 30000)
    assert.equal(readFileSync(join(project, "report.md"), "utf8"), REPORT)
    await driver.waitFor(() => has('#sidebar-file-tree-slot [data-path="report.md"][data-kind="add"]'), "the file marked as added", 20000)
    assert.equal(await textOf('#sidebar-file-tree-slot [data-path="report.md"] [data-slot="file-tree-mark"]'), "A")
    await driver.waitFor(() => has('[data-component="session-review"] [data-file="report.md"][data-open="true"]'), "the review's item", 20000)
    assert.equal(await textOf('[data-file="report.md"] [data-slot="review-change"]'), "Added")
    await driver.waitFor(
      () => driver.execute(`return (document.querySelector('[data-file="report.md"] diffs-container')?.shadowRoot?.querySelectorAll("[data-line]").length ?? 0) >= 3`),
      "the diff's lines",
      20000,
    )
    await shot("review-added")
  })

  await check("a comment on a line of the change becomes a chip of the prompt", async () => {
    const point = await driver.execute(`
      const root = document.querySelector('[data-file="report.md"] diffs-container').shadowRoot
      const rows = [...root.querySelectorAll('[data-line="2"]')]
      const row = rows[rows.length - 1]
      row.scrollIntoView({ block: "center" })
      const r = row.getBoundingClientRect()
      return { x: r.x + Math.min(80, r.width / 2), y: r.y + r.height / 2 }`)
    await clickAt(point)
    await driver.waitFor(() => has('[data-component="line-comment-editor"] textarea'), "the comment editor", 10000)
    assert.equal(await textOf('[data-slot="line-comment-label"]'), "Commenting on line 2")
    xdo("type", "--delay", "20", "Say by how much")
    await driver.waitFor(async () => (await driver.execute(`return document.querySelector('[data-component="line-comment-editor"] textarea').value`)) === "Say by how much", "the typed comment")
    xdo("key", "Return")
    await driver.waitFor(() => has('[data-slot="context-chip"]'), "the prompt's chip", 10000)
    assert.match(await textOf('[data-slot="context-chip"]'), /report\.md.*:2.*Say by how much/)
    await driver.waitFor(() => has('[data-file="report.md"] [data-slot="line-comment"][data-placed="true"]'), "the comment's anchor", 10000)
    await shot("review-comment")
  })
} catch (e) {
  results.push({ name: "setup", ok: false })
  console.log(`FAIL setup: ${e.stack || e}`)
  await shot("failure").catch(() => {})
} finally {
  await driver.stop().catch(() => {})
  fake.kill()
  await sleep(200)
  await profile.cleanup()
}
const failed = results.filter((r) => !r.ok).length
console.log(`${results.length - failed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
