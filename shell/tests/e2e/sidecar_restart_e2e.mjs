// The real application restarts its agent server after a crash: kill -9 the spawned
// `agentry-cli`, then `ensure_server_ready` answers a new address and password whose health
// route answers, the page hears "agent-server-restarted" with the same data, and the signed-in
// page follows the new server (a session created there shows up in the open project).
//   node sidecar_restart_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, WebKitWebDriver or the sidecar beside the app.
import { mkdirSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, agentApi, isolatedProfile, realWindowArgs, sidecarPid, statusRecordingWrapper } from "./harness.mjs"

const { app } = realWindowArgs("sidecar_restart_e2e.mjs", { tools: [] })

async function healthy(url) {
  try {
    const res = await fetch(`${url}/global/health`, { signal: AbortSignal.timeout(2000) })
    return res.ok
  } catch {
    return false
  }
}

const profile = isolatedProfile()
const { wrapper, readStatus } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const invoke = (command, args) => driver.invoke(command, args)

// A session created on the agent server `data` in `directory`, as another client would.
async function createSession(data, directory, title) {
  const res = await agentApi(data)("POST", "/session", directory, { title })
  assert.equal(res.status, 200, res.text)
}
const pageShows = (text) =>
  driver.execute(`return !!document.querySelector('[data-component="project"]') && document.body.innerText.includes(arguments[0])`, [text])

const checks = new Checks()
try {
  await driver.start()
  await driver.newSession(wrapper)
  await driver.signInToMainView()
  const directory = join(profile.root, "project")
  mkdirSync(directory)
  await driver.navigate("zentil-ui://localhost/" + Buffer.from(directory).toString("base64url") + "/session")
  const first = await invoke("ensure_server_ready")
  assert.equal(first.error, undefined, first.error)
  assert.ok(await healthy(first.value.url), "the first server answers")
  await createSession(first.value, directory, "Before the crash")
  await driver.waitFor(() => pageShows("Before the crash"), "the first server's session in the page", 30000)
  // every toast the page shows from here on, as text
  await driver.execute(`window.__toasts = []
    new MutationObserver(() => {
      for (const t of document.querySelectorAll('[data-component="toast"]')) if (!window.__toasts.includes(t.innerText)) window.__toasts.push(t.innerText)
    }).observe(document.body, { childList: true, subtree: true })`)
  // listening is itself a request to the app: the kill waits until it is in place
  await driver.executeAsync(`const done = arguments[0]; window.__restarted = null;
    window.__ZENTIL_IPC__.listen("agent-server-restarted", (e) => {
      window.__restarted = e && e.event && "payload" in e ? e.payload : e
    }).then(() => done(true))`)

  let next = null
  let crashed
  await checks.run("a killed agent server is restarted", async () => {
    const port = new URL(first.value.url).port
    const pid = sidecarPid(port)
    assert.ok(pid, `the agent server on port ${port} is running`)
    crashed = Date.now()
    process.kill(pid, "SIGKILL")

    await driver.waitFor(async () => {
      const r = await invoke("ensure_server_ready")
      if (r.value && r.value.password !== first.value.password) next = r.value
      else if (r.error) throw new Error(r.error)
      return next
    }, "a new server", 60000)
    await driver.waitFor(() => healthy(next.url), "the new server's health", 30000)
    const healthyAfter = Date.now() - crashed
    assert.equal(typeof next.password, "string")
    assert.notEqual(next.password, first.value.password)
    const heard = await driver.waitFor(() => driver.execute("return window.__restarted"), "the restart event", 10000)
    assert.deepEqual(heard, next)
    assert.match(driver.output, /Restarting Zentil Server\n/)
    return `crash to healthy: ${healthyAfter} ms`
  })
  await checks.run("the page follows the new server", async () => {
    assert.ok(next, "no new server")
    await createSession(next, directory, "After the crash")
    await driver.waitFor(() => pageShows("After the crash"), "the new server's session in the page", 30000)
    return `crash to a live page: ${Date.now() - crashed} ms`
  })
  await checks.run("requests in flight to the old server end quietly, and no toast names its address", async () => {
    assert.ok(next, "no new server")
    // the sidebar's tree polls the server: a file made now shows once the new server lists it
    writeFileSync(join(directory, "after-restart.txt"), "listed by the new server\n")
    await driver.waitFor(() => driver.has('#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="after-restart.txt"]'), "the new file in the tree", 30000)
    const toasts = await driver.execute("return window.__toasts")
    const oldPort = new URL(first.value.url).port
    const raw = toasts.filter((t) => t.includes(oldPort) || /error sending request|127\.0\.0\.1|Couldn't connect/i.test(t))
    assert.deepEqual(raw, [], `toasts: ${JSON.stringify(toasts)} (old server ${first.value.url}, new ${next.url})`)
  })
} catch (e) {
  await checks.fail("setup", e)
  console.log("--- application and driver output ---\n" + driver.output)
} finally {
  await driver.stop()
  await driver.waitFor(async () => readStatus() !== null, "the app to end", 15000).catch(() => {})
  await profile.cleanup()
}
process.exit(checks.exitCode())
