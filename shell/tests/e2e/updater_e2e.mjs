// The page's update flow in the real window, against a loopback update server: a copy of the
// built application (in a temporary folder) is offered version 0.1.25, refuses a tampered package
// with the page's failure toast and its folder untouched, then downloads a good one with progress,
// installs it and relaunches as the new version (its console line, then a new WebDriver session
// that reports 0.1.25).
//   node updater_e2e.mjs <zentil> <update_keys> <secret key>
// Exits 77 (skipped) without a display, WebKitWebDriver, the sidecar beside the app or the key.
import { spawnSync } from "node:child_process"
import { cpSync, existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs"
import { createServer } from "node:http"
import { basename, dirname, join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, isolatedProfile, realWindowArgs, screenshots, sleep, statusRecordingWrapper } from "./harness.mjs"

const {
  app,
  args: [updateKeys, secretKey],
} = realWindowArgs("updater_e2e.mjs", { tools: [], usage: ["<update_keys>", "[secret key]"] })
if (!secretKey || !existsSync(secretKey) || !existsSync(updateKeys)) {
  console.log("SKIP: no development update key")
  process.exit(77)
}

const OLD = "0.1.24"
const NEW = "0.1.25"
const profile = isolatedProfile()
const installed = join(profile.root, "Zentil")
const exe = join(installed, basename(app))

// The installed copy, and the new version: the same build with its version texts raised. Debug
// information is stripped so that every entry fits the package's size caps.
function prepare() {
  const copy = (target) =>
    cpSync(dirname(app), target, { recursive: true, filter: (path) => !path.endsWith(".update-old") })
  copy(installed)
  const next = join(profile.root, "next")
  copy(next)
  for (const binary of [basename(app), "agentry-cli"]) {
    for (const folder of [installed, next]) spawnSync("strip", ["--strip-debug", join(folder, binary)])
  }
  const binary = readFileSync(join(next, basename(app)))
  const from = Buffer.from(OLD + "\0")
  let raised = 0
  for (let at = binary.indexOf(from); at >= 0; at = binary.indexOf(from, at + 1)) {
    binary.write(NEW, at, "latin1")
    raised++
  }
  assert.ok(raised > 0, "the version text is in the binary")
  writeFileSync(join(next, basename(app)), binary)
  const pkg = join(profile.root, "zentil.tar.gz")
  const tar = spawnSync("tar", ["-czf", pkg, "-C", next, ...readdirSync(next)])
  assert.equal(tar.status, 0, String(tar.stderr))
  const sign = spawnSync(updateKeys, ["sign", secretKey, pkg])
  assert.equal(sign.status, 0, String(sign.stderr))
  const good = readFileSync(pkg)
  const tampered = Buffer.from(good)
  tampered[tampered.length >> 1] ^= 0xff
  return { good, tampered, signature: readFileSync(pkg + ".sig").toString("base64") }
}

// Serves the manifest and the package: in pieces, with or without a declared length.
function updateServer(pkg) {
  const state = { body: pkg.tampered, declareLength: false, packageRequests: 0 }
  const server = createServer(async (req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`
    if (req.url === "/latest.json") {
      res.setHeader("content-type", "application/json")
      res.end(JSON.stringify({
        version: NEW,
        notes: "## Faster\n\n* Updates that **verify** their packages",
        pub_date: "2026-12-13T10:00:00Z",
        platforms: { "linux-x86_64": { url: `${base}/zentil.tar.gz`, signature: pkg.signature } },
      }))
      return
    }
    if (req.url === "/zentil.tar.gz") {
      state.packageRequests++
      const body = state.body
      res.writeHead(200, state.declareLength ? { "content-length": body.length } : {})
      const step = Math.ceil(body.length / 10)
      for (let at = 0; at < body.length; at += step) {
        res.write(body.subarray(at, at + step))
        await sleep(150)
      }
      res.end()
      return
    }
    res.writeHead(404).end()
  })
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, state })))
}

// The page's toasts and dialogs as they come and go.
const RECORD = `
  window.__seen = []
  const note = (text) => { if (text && window.__seen[window.__seen.length - 1] !== text) window.__seen.push(text) }
  new MutationObserver(() => {
    for (const el of document.querySelectorAll('[data-component="toast"]')) note(el.innerText.replace(/\\s+/g, " ").trim())
  }).observe(document.body, { subtree: true, childList: true, characterData: true })
`
const offerShown = (driver) =>
  driver.execute(`const b = document.querySelector('[data-action="install"]'); return b ? document.body.innerText : null`)
// A faithful click: WebKitWebDriver answers element clicks with "unsupported operation".
const clickInstall = (driver) =>
  driver.execute(`const b = document.querySelector('[data-action="install"]');
    for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click"])
      b.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 }))`)
const seen = (driver) => driver.execute("return window.__seen || []")
// Screenshots of the offer and the error page, once the window has painted what the page shows.
async function shot(driver, name) {
  await sleep(1000)
  await screenshots(driver, "updater")(name)
}

function zentilPids() {
  const pids = []
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === exe) pids.push(Number(entry))
    } catch {}
  }
  return pids
}

const checks = new Checks()
let driver
let http
const env = profile.env
try {
  const pkg = prepare()
  http = await updateServer(pkg)
  env.ZENTIL_UPDATER_ENDPOINTS = `http://127.0.0.1:${http.server.address().port}/latest.json`
  const { wrapper } = statusRecordingWrapper(profile.root, exe)
  driver = new Driver(env)
  await driver.start()
  await driver.newSession(wrapper)
  await driver.signInToMainView()

  // Offered at once when the frame appears, with the release notes as Markdown.
  const offer = await driver.waitFor(() => offerShown(driver), "the update offer", 30000)
  assert.match(offer, new RegExp(`Version ${NEW.replaceAll(".", "\\.")} is now available — you have ${OLD.replaceAll(".", "\\.")}`))
  assert.equal(await driver.execute(`return document.querySelector('[data-slot="release-notes-body"] strong')?.textContent`), "verify")
  await shot(driver, "update-offer")

  // A tampered package of unknown length: progress stays at 0%, then the failure toast.
  await driver.execute(RECORD)
  await clickInstall(driver)
  await driver.waitFor(async () => (await seen(driver)).some((t) => t.includes("Update failed")), "the failure toast", 60000)
  const refused = await seen(driver)
  const progress = refused.filter((t) => t.includes("Download progress"))
  assert.ok(progress.length > 0 && progress.every((t) => t.includes("0%")), refused.join(" | "))
  assert.equal(readFileSync(exe).includes(Buffer.from(NEW + "\0")), false, "the installed version is untouched")
  assert.equal(existsSync(installed + ".update-old"), false)
  console.log("ok   a tampered package is refused with the failure toast; the install is untouched")

  // The good package, with its length: progress climbs, then install and relaunch.
  http.state.body = pkg.good
  http.state.declareLength = true
  const before = zentilPids()
  await driver.refresh()
  await driver.waitFor(() => offerShown(driver), "the update offer after a reload", 60000)
  await driver.execute(RECORD)
  const outputBefore = driver.output.length
  await clickInstall(driver)
  let toasts = []
  await driver.waitFor(async () => {
    const now = await seen(driver).catch(() => null)
    if (now) toasts = now
    return toasts.some((t) => t.includes("Installing update")) || (now === null && toasts.length > 0)
  }, "the installing toast", 60000)
  const percents = toasts.map((t) => /Download progress: (\d+)%/.exec(t)?.[1]).filter(Boolean).map(Number)
  assert.ok(percents.some((p) => p > 0 && p < 100), `progress climbs: ${toasts.join(" | ")}`)
  assert.ok(percents.every((p, i) => i === 0 || p >= percents[i - 1]), `progress never goes back: ${percents}`)
  const relaunched = await driver.waitFor(() => zentilPids().find((pid) => !before.includes(pid)), "the relaunched process", 60000)
  await driver.waitFor(() => /Server ready after/.test(driver.output.slice(outputBefore)), "the relaunched app's console line", 60000)
  assert.equal(readFileSync(exe).includes(Buffer.from(NEW + "\0")), true, "the new version is installed")
  console.log(`ok   a good package downloads with progress, installs and relaunches (pid ${relaunched})`)

  // The relaunched instance has no driver of its own: end it, and start the new version under one.
  await driver.stop()
  for (const pid of zentilPids()) process.kill(pid, "SIGTERM")
  await driver.waitFor(() => zentilPids().length === 0, "the relaunched app to end", 20000)
  driver = new Driver(env)
  await driver.start()
  await driver.newSession(exe)
  await driver.waitFor(() => driver.execute("return document.readyState === 'complete' && !!window.__ZENTIL_IPC__"), "the page")
  const version = await driver.invoke("plugin:app|version")
  assert.equal(version.value, NEW, JSON.stringify(version))
  await driver.waitFor(() => !existsSync(installed + ".update-old"), "the kept old version to be removed", 20000)
  console.log(`ok   a new WebDriver session runs version ${NEW}; the previous folder is gone`)

  // A render failure shows the error page, whose Restart relaunches the app.
  await driver.signInToMainView()
  await driver.execute(`
    const original = Node.prototype.cloneNode
    Node.prototype.cloneNode = function () {
      Node.prototype.cloneNode = original
      throw new Error("forced render failure")
    }
    document.querySelector('[data-action="settings"]').click()`).catch(() => {})
  const details = await driver.waitFor(
    () => driver.execute(`return document.querySelector('[data-component="error-page"] textarea')?.value`),
    "the error page",
    20000,
  )
  assert.match(details, /^Error: forced render failure/)
  assert.match(await driver.execute("return document.body.innerText"), /Something went wrong/)
  await shot(driver, "error-page")
  const running = zentilPids()
  await driver.execute(`document.querySelector('[data-component="error-page"] [data-action="restart"]').click()`).catch(() => {})
  const again = await driver.waitFor(() => zentilPids().find((pid) => !running.includes(pid)), "the app started again", 60000)
  console.log(`ok   a forced render error shows the error page, and its Restart relaunches the app (pid ${again})`)
  checks.pass("update")
} catch (e) {
  await checks.fail("update", e)
  if (driver) console.log("--- application and driver output ---\n" + driver.output)
} finally {
  if (driver) await driver.stop()
  for (const pid of zentilPids()) process.kill(pid, "SIGTERM")
  http?.server.close()
  await profile.cleanup()
}
process.exit(checks.exitCode())
