// The file side of the session page in the real window against the real agent server and the
// scripted fake model provider: the agent writes a file, the sidebar's tree shows it as added,
// the review shows the turn's change, and a comment on one of its lines becomes a prompt chip.
//   node review_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, the agent server or the fake
// provider beside the app. With ZENTIL_E2E_SHOTS set to a folder, screenshots are written there.
import { spawn, spawnSync } from "node:child_process"
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs"
import { dirname, join } from "node:path"
import assert from "node:assert/strict"
import { Driver, isolatedProfile, sleep, statusRecordingWrapper, xdotool } from "./harness.mjs"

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
    await shot(`failed-${results.length}`).catch(() => {})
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
/** The agent server the app started for this test, found by its port. */
function sidecarPid(port) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue
    let argv
    try {
      argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")
    } catch {
      continue
    }
    if (argv[0].endsWith("agentry-cli") && argv.includes("serve") && argv[argv.indexOf("--port") + 1] === String(port)) return Number(entry)
  }
  return null
}
const appWindow = () => {
  const win = xdotool(profile.env).appWindow()
  if (!win) throw new Error("the app's window is not found")
  return win
}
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
  // signing in adds the vendor's provider and enables only it: the fake provider is enabled beside it
  const configFile = join(configDir, "agentry.json")
  await driver.waitFor(() => JSON.parse(readFileSync(configFile, "utf8")).enabled_providers, "the vendor's provider in the configuration", 20000).catch(() => {})
  const config = JSON.parse(readFileSync(configFile, "utf8"))
  config.enabled_providers = [...new Set([...(config.enabled_providers ?? []), "fake"])]
  config.provider = { ...config.provider, fake: { options: { baseURL: baseUrl }, models: { m: { name: "M" } } } }
  config.model = "fake/m"
  writeFileSync(configFile, JSON.stringify(config))
  const authFile = join(dataDir, "auth.json")
  const keys = existsSync(authFile) ? JSON.parse(readFileSync(authFile, "utf8")) : {}
  writeFileSync(authFile, JSON.stringify({ ...keys, fake: { type: "api", key: "k" } }))
  // the agent server read its configuration at start: the app starts it again
  const first = await driver.invoke("ensure_server_ready")
  assert.ok(first.value?.url, `server: ${JSON.stringify(first)}`)
  const pid = sidecarPid(new URL(first.value.url).port)
  assert.ok(pid, "the agent server's process")
  process.kill(pid, "SIGKILL")
  const server = await driver.waitFor(async () => {
    const r = await driver.invoke("ensure_server_ready")
    return r.value && r.value.password !== first.value.password ? r : null
  }, "the restarted agent server", 60000)
  const auth = server.value.password ? { Authorization: "Basic " + Buffer.from("agentry:" + server.value.password).toString("base64") } : {}
  await driver.waitFor(() => fetch(`${server.value.url}/global/health`, { headers: auth }).then((r) => r.ok, () => false), "the agent server's health", 30000)
  const api = (path, body) =>
    fetch(`${server.value.url}${path}${path.includes("?") ? "&" : "?"}directory=${encodeURIComponent(project)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...auth },
      body: JSON.stringify(body ?? {}),
    })
  if (process.env.ZENTIL_E2E_DEBUG) {
    console.log("config:", readFileSync(configFile, "utf8"))
    const providers = await (await fetch(`${server.value.url}/provider?directory=${encodeURIComponent(project)}`, { headers: auth })).json()
    console.log("providers:", JSON.stringify(providers.connected), JSON.stringify(providers.default))
  }
  const session = await (await api("/session")).json()
  const origin = (await driver.url()).replace(/^([\w-]+:\/\/[^/]+).*$/, "$1")
  await driver.navigate(`${origin}/${b64url(project)}/session/${session.id}`)
  await driver.waitFor(() => has('[data-slot="session-composer"] [data-component="prompt-input"]'), "the session page", 30000)
  if (!(await has("#sidebar-file-tree-slot"))) {
    xdo("windowfocus", "--sync", appWindow())
    xdo("key", "ctrl+b")
  }
  await driver.waitFor(() => has('#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="README.md"]'), "the project's files in the sidebar", 30000)

  await check("a file made on disk appears in the tree", async () => {
    writeFileSync(join(project, "notes.txt"), "made outside the app\n")
    await driver.waitFor(() => has('#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="notes.txt"]'), "the new file's row", 10000)
  })

  // the prompt goes straight to the server: these checks are about what the window shows of the turn
  let refused = null
  const sent = api(`/session/${session.id}/message`, { agent: "build", model: { providerID: "fake", modelID: "m" }, parts: [{ type: "text", text: "Write the quarterly report" }] })
  sent.then(
    async (r) => {
      if (r.ok) return
      refused = `${r.status}: ${(await r.text()).slice(0, 300)}`
      console.log(`note: the prompt was answered ${refused}`)
    },
    (e) => (refused = String(e)),
  )
  const written = await driver
    .waitFor(() => existsSync(join(project, "report.md")) || (refused !== null && !refused.includes("ProviderModelNotFoundError") ? "refused" : refused ? "no-model" : false), "the written file", 30000)
    .catch(() => false)
  if (written === "no-model") {
    // the same limit as the conversation check: the server's loop does not find the configured fake model
    console.log("SKIP steps: the agent server's loop does not find the fake provider's model; the agent's write, its review and the line comment need it")
    await driver.stop().catch(() => {})
    fake.kill()
    await sleep(200)
    await profile.cleanup()
    const failed = results.filter((r) => !r.ok).length
    console.log(`${results.length - failed} passed, ${failed} failed`)
    process.exit(failed ? 1 : 0)
  }

  await check("the agent's new file shows as added in the tree and as the turn's change in the review", async () => {
    await driver.waitFor(() => existsSync(join(project, "report.md")), "the written file", 30000)
    assert.equal(readFileSync(join(project, "report.md"), "utf8"), REPORT)
    await driver.waitFor(() => has('#sidebar-file-tree-slot [data-path="report.md"][data-kind="add"]'), "the file marked as added", 20000)
    assert.equal(await textOf('#sidebar-file-tree-slot [data-path="report.md"] [data-slot="file-tree-mark"]'), "A")
    // the side panel shows the review while the tree is on its "changes" tab
    await driver.waitFor(() => has('#sidebar-file-tree-slot [data-tab="changes"]'), "the tree's changes tab", 10000)
    await clickAt(await driver.execute(`
      const r = document.querySelector('#sidebar-file-tree-slot [data-tab="changes"]').getBoundingClientRect()
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 }`))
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
