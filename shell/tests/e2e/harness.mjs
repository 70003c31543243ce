// Drives the real `zentil` through WebKitWebDriver: an isolated profile, a driver on a free
// loopback port, a session whose browser is the app (started with --automation), and helpers
// for the W3C WebDriver commands the checks use.
//
// Importing it gives the check a display, a session bus and a runtime folder of its own (see
// `ownDisplay`), so checks run side by side.
import { spawn, spawnSync } from "node:child_process"
import { request as httpRequest } from "node:http"
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, readFileSync, readdirSync, existsSync, rmSync } from "node:fs"
import { createServer } from "node:net"
import { tmpdir } from "node:os"
import { dirname, join } from "node:path"

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

const haveCommand = (name) => spawnSync("sh", ["-c", `command -v ${name}`]).status === 0

// Helper processes this check started (its display, bus and window manager): ended by pid when
// the check ends, however it ends.
const owned = []
// They never hold the check's process open.
function own(proc) {
  owned.push(proc)
  proc.unref()
  for (const stream of proc.stdio) stream?.unref?.()
  return proc
}
function endOwned() {
  for (const proc of owned.splice(0).reverse())
    if (proc.exitCode === null && proc.signalCode === null) {
      try {
        process.kill(proc.pid, "SIGTERM")
      } catch {}
    }
}
process.once("exit", endOwned)
for (const [signal, code] of [["SIGTERM", 143], ["SIGINT", 130], ["SIGHUP", 129]]) process.once(signal, () => process.exit(code))

// The first line a child process writes on `stream`, or an error naming `what` when it ends
// first or `timeoutMs` passes.
function firstLine(proc, stream, what, timeoutMs, output) {
  return new Promise((resolve, reject) => {
    let text = ""
    const timer = setTimeout(() => done(new Error(`timed out after ${timeoutMs} ms waiting for ${what}${output ? `: ${output()}` : ""}`)), timeoutMs)
    const onData = (d) => {
      text += d
      const end = text.indexOf("\n")
      if (end >= 0) done(null, text.slice(0, end).trim())
    }
    const onExit = (code, signal) => done(new Error(`${what}: the process ended (${signal ?? code})${output ? `: ${output()}` : ""}`))
    function done(error, line) {
      clearTimeout(timer)
      stream.off("data", onData)
      proc.off("exit", onExit)
      if (error) reject(error)
      else resolve(line)
    }
    stream.on("data", onData)
    proc.once("exit", onExit)
  })
}

let displayServer = null // this check's Xvfb, to tell a lost display from a refused client

// Starts an Xvfb of this check's own (it picks a free display number and reports it through
// -displayfd), a session bus on it and a private runtime folder, and points this process's
// environment at them, so everything the check starts inherits them. Without Xvfb the inherited
// display (if any) stays. Everything is ended when the process exits.
// Returns { display, bus, runtimeDir } or null.
export async function ownDisplay({ screen = "1920x1080x24" } = {}) {
  if (!haveCommand("Xvfb")) return null
  const runtimeDir = mkdtempSync(join(tmpdir(), "zentil-display-"))
  chmodSync(runtimeDir, 0o700)
  process.once("exit", () => rmSync(runtimeDir, { recursive: true, force: true }))
  let log = ""
  const xvfb = own(
    spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    }),
  )
  xvfb.stderr.on("data", (d) => (log = (log + d).slice(-4000)))
  displayServer = { proc: xvfb, log: () => log }
  // The server writes its number once it accepts clients; a loaded machine may take a while.
  const number = await firstLine(xvfb, xvfb.stdio[3], "Xvfb to report its display number", 120000, () => log)
  const display = `:${number}`
  const env = { ...process.env, DISPLAY: display, XDG_RUNTIME_DIR: runtimeDir }
  delete env.WAYLAND_DISPLAY
  let bus = null
  if (haveCommand("dbus-daemon")) {
    const daemon = own(
      spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", `--address=unix:dir=${runtimeDir}`, "--print-address=1"], {
        env,
        stdio: ["ignore", "pipe", "pipe"],
      }),
    )
    let busLog = ""
    daemon.stderr.on("data", (d) => (busLog = (busLog + d).slice(-4000)))
    bus = await firstLine(daemon, daemon.stdout, "the session bus to report its address", 120000, () => busLog)
    daemon.stdout.resume()
  }
  process.env.DISPLAY = display
  delete process.env.WAYLAND_DISPLAY
  process.env.XDG_RUNTIME_DIR = runtimeDir
  if (bus) process.env.DBUS_SESSION_BUS_ADDRESS = bus
  else delete process.env.DBUS_SESSION_BUS_ADDRESS
  return { display, bus, runtimeDir }
}

// The display of this check, started as the harness loads (ZENTIL_E2E_DISPLAY=inherit keeps the
// caller's display and bus instead, e.g. to watch a check run).
export const testDisplay = process.env.ZENTIL_E2E_DISPLAY === "inherit" ? null : await ownDisplay()

export function skip(why) {
  console.log(`SKIP: ${why}`)
  process.exit(77)
}

// The arguments of a check on the real window with the real agent server: `zentil`, with
// `fakeProvider` the scripted model provider, then the script's own arguments (named in `usage`,
// optional ones in brackets). Exits 2 on wrong use and 77 (skipped) without a display, a tool of
// `tools` (WebKitWebDriver is always needed), the agent server beside the app (unless `agent` is
// false) or the fake provider.
export function realWindowArgs(script, { fakeProvider = false, tools = ["xdotool"], agent = true, usage = [] } = {}) {
  const [app, ...rest] = process.argv.slice(2)
  const provider = fakeProvider ? rest.shift() : undefined
  const required = usage.filter((name) => !name.startsWith("["))
  if (!app || !existsSync(app) || (fakeProvider && !provider) || rest.length < required.length) {
    const names = ["<zentil>", ...(fakeProvider ? ["<agentry-fake-provider>"] : []), ...usage]
    console.error(`usage: node ${script} ${names.join(" ")}`)
    process.exit(2)
  }
  if (!process.env.DISPLAY) skip("no display")
  for (const tool of ["WebKitWebDriver", ...tools])
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) skip(`${tool} is not installed`)
  if (agent && !existsSync(join(dirname(app), "agentry-cli"))) skip("no agent server beside the app")
  if (fakeProvider && !existsSync(provider)) skip("no agentry-fake-provider built")
  return { app, fakeProvider: provider, args: rest }
}

// Named checks that go on after a failure; `exitCode` prints the summary line.
export class Checks {
  results = []
  // `onFail(name, error)` runs after a failed check, e.g. to take a screenshot.
  constructor({ onFail } = {}) {
    this.onFail = onFail
  }
  async run(name, body) {
    const started = Date.now()
    try {
      const note = await body()
      this.results.push({ name, ok: true })
      console.log(`ok   ${name} (${Date.now() - started} ms)${note ? ` — ${note}` : ""}`)
    } catch (e) {
      await this.fail(name, e)
    }
  }
  async fail(name, error) {
    this.results.push({ name, ok: false, lost: /invalid session id/.test(String(error?.message ?? error)) })
    console.log(`FAIL ${name}: ${error.stack || error}`)
    await this.onFail?.(name, error)?.catch?.(() => {})
  }
  // A check written as one flow that printed its own steps.
  pass(name) {
    this.results.push({ name, ok: true })
  }
  get failed() {
    return this.results.filter((r) => !r.ok).length
  }
  exitCode() {
    const failed = this.failed
    console.log(`${this.results.length - failed} passed, ${failed} failed`)
    if (failed && !process.env.ZENTIL_E2E_RERUN) {
      let crashes = [...drivers].flatMap((d) => d.unprovokedCrashes())
      // a lost session with no web process logged as ended: the app itself went away
      if (!crashes.length && this.results.some((r) => r.lost)) crashes = [...drivers].map((d) => d.output.slice(-3000))
      if (crashes.length) return rerunAfterCrash(crashes)
    }
    return failed ? 1 : 0
  }
}

// A web process that crashed on its own (the app reloads its page) ends the automation session,
// which fails every check after it; so does an app that died. What the app printed before is
// shown, and the checks run once more; a second failure stands.
const CRASH_LINE = /The web process of window \S+ ended: [^\n]*/g
const drivers = new Set()

function rerunAfterCrash(crashes) {
  for (const context of crashes) console.log(`\nThe page's process or the app ended without this check's doing; the app printed before it:\n${context}\n`)
  console.log("Running the checks once more.\n")
  const again = spawnSync(process.execPath, process.argv.slice(1), {
    stdio: "inherit",
    env: { ...process.env, ZENTIL_E2E_RERUN: "1" },
  })
  return again.status ?? 1
}

// The scripted model provider (`agentry/llm/testing`) on a free loopback port; without a
// script it answers "You said: …" word by word.
// `script` is a file, or an object written to `script.json` in `dir`.
export async function startFakeProvider(binary, script, dir) {
  let scriptFile = script
  if (script && typeof script === "object") {
    scriptFile = join(dir, "script.json")
    writeFileSync(scriptFile, JSON.stringify(script))
  }
  const proc = spawn(binary, scriptFile ? ["--script", scriptFile] : [], { stdio: ["ignore", "pipe", "inherit"] })
  const url = await new Promise((resolve, reject) => {
    let out = ""
    proc.stdout.on("data", (d) => {
      out += d
      const m = /listening on (\S+)/.exec(out)
      if (m) resolve(m[1])
    })
    proc.once("exit", () => reject(new Error("the fake provider ended: " + out)))
  })
  return { url, stop: () => proc.kill("SIGTERM") }
}

// The agent server's configuration and credentials in a profile, as a user would have them
// before the app starts.
export function writeAgentFiles(profile, config, auth) {
  const configDir = join(profile.env.XDG_CONFIG_HOME, "zentil")
  mkdirSync(configDir, { recursive: true })
  writeFileSync(join(configDir, "agentry.json"), JSON.stringify(config))
  if (auth) {
    const dataDir = join(profile.env.XDG_DATA_HOME, "zentil")
    mkdirSync(dataDir, { recursive: true })
    writeFileSync(join(dataDir, "auth.json"), JSON.stringify(auth))
  }
}

// The fake provider playing `script` as the agent's only model, "fake/m" with the key "k";
// `config` adds to the agent's configuration. Returns the provider and the whole configuration.
export async function useFakeModel(binary, profile, script, config = {}) {
  const fake = await startFakeProvider(binary, script, profile.root)
  const full = { model: "fake/m", ...config, provider: { fake: { options: { baseURL: fake.url }, models: { m: { name: "M" } } } } }
  writeAgentFiles(profile, full, { fake: { type: "api", key: "k" } })
  return { fake, config: full }
}

// Signing in limits the agent's configuration to the vendor's provider: `config` (of
// `useFakeModel`) with the fake one enabled again, through the agent server's `request`.
export async function enableFakeModel(request, config) {
  const patched = await request("PATCH", "/global/config", undefined, { ...config, enabled_providers: ["fake", "zentil-backend"] })
  if (patched.status !== 200) throw new Error(`config: ${patched.status} ${patched.text}`)
}

// xdotool on the test display: commands, the app's window, typing and keys into it.
export function xdotool(env) {
  const run = (...args) => {
    const r = spawnSync("xdotool", args, { env, encoding: "utf8" })
    if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr}`)
    return r.stdout.trim()
  }
  const appWindow = () => {
    for (const how of [["--class", "zentil"], ["--name", "Zentil"], ["--classname", "zentil"]]) {
      const r = spawnSync("xdotool", ["search", "--onlyvisible", ...how], { env, encoding: "utf8" })
      const ids = (r.stdout || "").split("\n").filter(Boolean)
      if (ids.length) return ids[ids.length - 1]
    }
    return null
  }
  // The window's top-left corner on the screen.
  const windowOrigin = (win) => {
    const out = run("getwindowgeometry", "--shell", win)
    const value = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(out)[1])
    return { x: value("X"), y: value("Y") }
  }
  // Clicks a point of the page (CSS pixels of the viewport) with the real pointer. Without a window
  // manager the keyboard focus follows the pointer, so keys typed next go to the app.
  const clickAt = async (point, { double = false } = {}) => {
    const win = appWindow()
    if (!win) throw new Error("the app's window is not found")
    const origin = windowOrigin(win)
    run("mousemove", "--sync", String(Math.round(origin.x + point.x)), String(Math.round(origin.y + point.y)))
    // the web view sees the pointer arrive before the press
    await sleep(150)
    run("click", "--repeat", double ? "2" : "1", "--delay", "80", "1")
  }
  return {
    run,
    appWindow,
    windowOrigin,
    clickAt,
    // Keys go to the focused window; events sent to a window id are synthetic and ignored.
    focus: () => {
      const r = spawnSync("xdotool", ["search", "--name", "Zentil"], { env, encoding: "utf8" })
      const win = (r.stdout || "").split("\n").filter(Boolean)[0]
      if (win) run("windowfocus", "--sync", win)
      return win
    },
    type: async (text, delay = 30) => {
      run("type", "--delay", String(delay), text)
      await sleep(200)
    },
    key: async (...keys) => {
      run("key", "--clearmodifiers", ...keys)
      await sleep(200)
    },
  }
}

// Types `text` into the page's empty prompt editor through the real keyboard. The first key after
// the focus moves is sometimes lost on the test display, so the editor is emptied and the text
// typed again until the editor holds all of it. A busy page takes its time over the keys: while
// the editor holds the start of the text, more may come, so only a text that has gone astray
// (seen twice, not a start of `text`) is typed again at once.
export async function typePrompt(driver, xdo, text, delay = 30) {
  const held = () =>
    driver.execute(`return document.querySelector('[data-component="prompt-input"]').innerText.replace(/\\u200B/g, "").trim()`)
  let typed
  for (let attempt = 0; attempt < 3 && typed !== text; attempt++) {
    xdo.focus()
    await driver.execute(`document.querySelector('[data-component="prompt-input"]').focus()`)
    if (attempt > 0) await xdo.key("ctrl+a", "BackSpace")
    xdo.run("type", "--delay", String(delay), text)
    let astray = 0
    await driver
      .waitFor(async () => {
        typed = await held()
        astray = text.startsWith(typed) ? 0 : astray + 1
        return typed === text || astray >= 2
      }, "the typed prompt")
      .catch(() => {})
  }
  if (typed !== text) throw new Error(`the editor holds ${JSON.stringify(typed)} instead of ${JSON.stringify(text)}`)
}

// Clicks the middle of the first visible element matching `selector` (and holding `text`) with
// the real pointer, once it is there.
export async function click(driver, xdo, selector, { text, double = false } = {}) {
  // The element's centre, once two readings agree: a layout still moving (a model name loading
  // beside a button) would send the pointer to a neighbour.
  let last = null
  const point = await driver.waitFor(
    async () => {
      const p = await driver.execute(
        `const [selector, text] = arguments
         const el = [...document.querySelectorAll(selector)].find((e) => (!text || e.textContent.includes(text)) && e.getBoundingClientRect().width > 0)
         if (!el) return null
         el.scrollIntoView({ block: "nearest" }); const r = el.getBoundingClientRect()
         return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`,
        [selector, text ?? null],
      )
      const settled = p && last && p.x === last.x && p.y === last.y
      last = p
      if (!settled) await sleep(100)
      return settled ? p : null
    },
    `${selector}${text ? ` "${text}"` : ""} in a settled place`,
  )
  await xdo.clickAt(point, { double })
  await sleep(200)
}

// Clicks session `id`'s row in the sidebar and returns once the click reached that row. The list
// reorders by itself when a session stops counting as recently updated (a timer of the page), so
// a row can move between reading its place and the pointer's press: a click that another row
// took is tried again, up to three times, and named if it never lands.
export async function clickSession(driver, xdo, id) {
  const selector = `[data-component="sidebar"] [data-session="${id}"] [data-slot="session-title"]`
  const reached = []
  for (let attempt = 0; attempt < 3; attempt++) {
    await driver.execute(
      `window.__clickReached = null
       addEventListener("click", (e) => { window.__clickReached = e.target.closest?.("[data-session]")?.dataset.session ?? e.target.tagName ?? "?" }, { capture: true, once: true })`,
    )
    await click(driver, xdo, selector)
    const hit = await driver.waitFor(() => driver.execute("return window.__clickReached"), `the click on session ${id}`, 20000)
    if (hit === id) return
    reached.push(hit)
  }
  throw new Error(`three clicks on session ${id}'s row reached ${reached.join(", ")}`)
}

// Clicks the field `selector`, waits for it to hold the focus, types `text` through the real
// keyboard and waits until the field holds it.
export async function typeInto(driver, xdo, selector, text, delay = 40) {
  await click(driver, xdo, selector)
  await driver.waitFor(() => driver.execute(`return document.activeElement === document.querySelector(arguments[0])`, [selector]), `${selector} focused`)
  xdo.run("type", "--delay", String(delay), text)
  await driver.waitFor(async () => (await driver.execute(`return document.querySelector(arguments[0]).value`, [selector])) === text, `${JSON.stringify(text)} in ${selector}`)
}

// Screenshots of the window, named `<prefix>-<name>.png`, in $ZENTIL_E2E_SHOTS or a folder of the
// temporary directory that outlives the profile; each one's path is printed.
export function screenshots(driver, prefix) {
  const dir = process.env.ZENTIL_E2E_SHOTS || join(tmpdir(), "zentil-e2e-shots")
  // A screenshot that cannot be taken (the window is gone) is noted, never a failure.
  return async (name, file) => {
    const path = file ?? join(dir, `${prefix}-${name.replace(/[^a-z0-9]+/gi, "-").toLowerCase()}.png`)
    try {
      const png = await driver.screenshot()
      mkdirSync(dirname(path), { recursive: true })
      writeFileSync(path, Buffer.from(png, "base64"))
      console.log(`     screenshot: ${path}`)
      return path
    } catch (e) {
      console.log(`     no screenshot ${name}: ${e.message}`)
      return null
    }
  }
}

// The start time of process `pid`, from /proc; null once it is gone.
function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8")
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]
  } catch {
    return null
  }
}

// Every process's id and arguments, from /proc.
function* commandLines() {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue
    try {
      yield [Number(entry), readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")]
    } catch {}
  }
}

/** Whether process `pid` runs with `home` as its HOME (false once it is gone). */
export function hasHome(pid, home) {
  try {
    return readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)
  } catch {
    return false
  }
}

// The apps a driver started for the profile whose home is `home` (the driver starts them
// detached), with their start times.
function appsOf(home) {
  const found = new Map()
  for (const [pid, argv] of commandLines()) {
    if (!argv.includes("--automation") || /(^|\/)(ba)?sh$/.test(argv[0]) || !hasHome(pid, home)) continue
    const start = startTime(pid)
    if (start) found.set(pid, start)
  }
  return found
}

// The agent server serving on `port`, found through /proc.
export function sidecarPid(port) {
  for (const [pid, argv] of commandLines())
    if (argv[0].endsWith("agentry-cli") && argv.includes("serve") && argv[argv.indexOf("--port") + 1] === String(port)) return pid
  return null
}

// Kills the agent server the app started and waits for the app to start a new one that answers;
// its {url, password}.
export async function restartAgentServer(driver) {
  const first = await driver.invoke("ensure_server_ready")
  if (!first.value?.url) throw new Error(`the agent server: ${JSON.stringify(first)}`)
  const pid = sidecarPid(new URL(first.value.url).port)
  if (!pid) throw new Error(`no agent server on ${first.value.url}`)
  process.kill(pid, "SIGKILL")
  const next = await driver.waitFor(async () => {
    const r = await driver.invoke("ensure_server_ready")
    return r.value && r.value.password !== first.value.password ? r.value : null
  }, "the restarted agent server", 60000)
  const api = agentApi(next)
  await driver.waitFor(() => api("GET", "/global/health").then((r) => r.status === 200, () => false), "the agent server's health", 30000)
  return next
}

// A second start of the app with `args`, as the system would start it: its exit code and output.
export function runSecondStart(app, env, args) {
  return new Promise((resolve) => {
    const child = spawn(app, args, { env, stdio: ["ignore", "pipe", "pipe"] })
    let output = ""
    child.stdout.on("data", (d) => (output += d))
    child.stderr.on("data", (d) => (output += d))
    const timer = setTimeout(() => child.kill("SIGKILL"), 30000)
    child.on("exit", (code, signal) => {
      clearTimeout(timer)
      resolve({ code, signal, output })
    })
  })
}

// A window manager in the test display (minimise, maximise and focus need one), or null without
// openbox. Ready once it has claimed the screen's window-manager selection; a loaded machine gets
// four minutes, and one that never claims it fails the check with openbox's own output.
export async function startWindowManager(env = process.env) {
  if (!haveCommand("openbox")) return null
  // A loaded machine has been seen to refuse openbox its first connection to a display that
  // answers others: a window manager that could not open the display is started again.
  for (let attempt = 1; ; attempt++) {
    try {
      return await startOpenbox(env)
    } catch (e) {
      if (!/Failed to open the display/.test(e.message)) throw e
      const xvfb = displayServer?.proc
      if (xvfb && (xvfb.exitCode !== null || xvfb.signalCode !== null))
        throw new Error(`${e.message.trim()}; the check's Xvfb ended (${xvfb.exitCode ?? xvfb.signalCode}): ${displayServer.log()}`)
      if (attempt >= 4) throw e
      console.error(`${e.message.trim()}; starting it again`)
      await sleep(1000 * attempt)
    }
  }
}

async function startOpenbox(env) {
  let log = ""
  const proc = own(spawn("openbox", ["--sm-disable"], { env, stdio: ["ignore", "pipe", "pipe"] }))
  for (const stream of [proc.stdout, proc.stderr]) stream.on("data", (chunk) => (log = (log + chunk).slice(-4000)))
  if (!haveCommand("xprop")) {
    await sleep(500)
    return proc
  }
  const claimed = () => /window id # 0x/.test(spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env, encoding: "utf8" }).stdout || "")
  const started = Date.now()
  const deadline = started + 240000
  while (!claimed()) {
    if (proc.exitCode !== null || proc.signalCode !== null || Date.now() > deadline) {
      await sleep(200) // what it wrote as it ended
      throw new Error(`the window manager did not start (${proc.exitCode ?? proc.signalCode ?? "still running"}): ${log}`)
    }
    await sleep(100)
  }
  if (Date.now() - started > 5000) console.error(`the window manager took ${Date.now() - started} ms to start`)
  return proc
}

// Requests to the agent server the app started ({url, password} of `ensure_server_ready`).
export function agentApi(server) {
  return async (method, path, directory, body) => {
    const res = await fetch(`${server.url.replace(/\/$/, "")}${path}`, {
      method,
      headers: {
        // a server the app did not start has no password
        ...(server.password ? { authorization: "Basic " + Buffer.from(`agentry:${server.password}`).toString("base64") } : {}),
        "content-type": "application/json",
        ...(directory ? { "x-agentry-directory": encodeURIComponent(directory) } : {}),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const text = await res.text()
    let json = null
    try {
      json = text ? JSON.parse(text) : null
    } catch {}
    return { status: res.status, json, text }
  }
}

// The page's origin (the app's custom scheme) from the address it shows.
export const pageOrigin = (url) => url.replace(/^([\w-]+:\/\/[^/]+).*$/, "$1")
export const base64url = (text) => Buffer.from(text).toString("base64url")

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.once("error", reject)
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

// A fresh HOME with its own XDG folders and runtime directory. Unless `pythonOffer`, the Python
// set-up's "never remind" is stored: its dialog would otherwise come up over the page whenever
// the Python probe answers (late, on a busy machine) and take the clicks a check sends.
export function isolatedProfile({ pythonOffer = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), "zentil-e2e-"))
  const env = { ...process.env }
  env.HOME = join(root, "home")
  env.XDG_CONFIG_HOME = join(env.HOME, ".config")
  env.XDG_DATA_HOME = join(env.HOME, ".local/share")
  env.XDG_CACHE_HOME = join(env.HOME, ".cache")
  env.XDG_STATE_HOME = join(env.HOME, ".local/state")
  env.XDG_RUNTIME_DIR = join(root, "run")
  for (const k of ["APPDATA", "LOCALAPPDATA", "USERPROFILE"]) delete env[k]
  // The app checks for updates as soon as its main view shows: never from a test run.
  env.ZENTIL_UPDATER_ENDPOINTS = "http://127.0.0.1:9/latest.json"
  for (const d of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_STATE_HOME]) mkdirSync(d, { recursive: true })
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 })
  if (!pythonOffer) {
    const appData = join(env.XDG_DATA_HOME, "ai.zentil.desktop")
    mkdirSync(appData, { recursive: true })
    writeFileSync(join(appData, "zentil.python.dat"), JSON.stringify({ python_never_remind: true }))
  }
  // The app's web processes may still write their caches for a moment after it ended.
  const cleanup = async () => {
    for (let attempt = 0; attempt < 10; attempt++) {
      try {
        rmSync(root, { recursive: true, force: true })
        return
      } catch (e) {
        if (attempt === 9) console.log(`note: ${root} was not removed: ${e.message}`)
        await sleep(500)
      }
    }
  }
  return { root, env, cleanup }
}

// An isolated profile with a folder "project" in it holding `files` (name → content).
export function projectProfile(files = {}, options) {
  const profile = isolatedProfile(options)
  const project = join(profile.root, "project")
  mkdirSync(project)
  for (const [name, content] of Object.entries(files)) writeFileSync(join(project, name), content)
  return { profile, project }
}

// A wrapper that runs the app and records its exit status, since the driver is its parent.
export function statusRecordingWrapper(root, app) {
  const status = join(root, "app-status")
  const wrapper = join(root, "zentil-wrapper.sh")
  // Written aside and renamed, so a reader never sees the file before its code is in it.
  writeFileSync(wrapper, `#!/bin/sh\n"${app}" "$@"\necho $? > "${status}.part"\nmv "${status}.part" "${status}"\n`)
  chmodSync(wrapper, 0o755)
  return {
    wrapper,
    readStatus: () => (existsSync(status) ? readFileSync(status, "utf8").trim() : null),
    clearStatus: () => rmSync(status, { force: true }),
  }
}

// The least time a check waits for a state of the app.
export const STATE_WAIT_MS = 60000

// A dot that paints without showing anything (a 1 px square of 0.4 % black in a corner, outside
// the body), gone two frames later.
const PAINT_NUDGE = `const dot = document.createElement("div")
  dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;background:rgb(0 0 0 / 0.004);pointer-events:none"
  document.documentElement.append(dot)
  requestAnimationFrame(() => requestAnimationFrame(() => dot.remove()))`

// How long the driver may take to start the app for a new session; longer than any check's CTest
// limit, which ends a check whose app never comes up.
const SESSION_WAIT_MS = 3600000

export class Driver {
  constructor(env, { driverBinary = "WebKitWebDriver" } = {}) {
    this.env = env
    this.driverBinary = driverBinary
    this.output = ""
    this.provokedCrashes = 0
    drivers.add(this)
  }

  // A check that kills the page's web process says so first.
  expectPageCrash(count = 1) {
    this.provokedCrashes += count
  }

  // The text before each crash of a web process beyond those the checks provoked.
  unprovokedCrashes() {
    const found = [...this.output.matchAll(CRASH_LINE)]
    if (found.length <= this.provokedCrashes) return []
    return found.slice(0, found.length - this.provokedCrashes).map((m) => this.output.slice(Math.max(0, m.index - 2500), m.index + m[0].length))
  }

  async start() {
    this.port = await freePort()
    this.proc = spawn(this.driverBinary, [`--port=${this.port}`, "--host=127.0.0.1"], {
      env: this.env,
      stdio: ["ignore", "pipe", "pipe"],
    })
    this.proc.stdout.on("data", (d) => (this.output += d))
    this.proc.stderr.on("data", (d) => (this.output += d))
    this.exited = new Promise((r) => this.proc.once("exit", r))
    for (let i = 0; i < 100; i++) {
      try {
        const res = await fetch(`http://127.0.0.1:${this.port}/status`)
        if (res.ok) return
      } catch {}
      await sleep(100)
    }
    throw new Error("WebKitWebDriver did not start:\n" + this.output)
  }

  // node:http rather than fetch, whose client gives up on an answer after 5 minutes whatever the
  // signal says.
  async request(method, path, body, timeoutMs = 60000) {
    const data = body === undefined ? undefined : JSON.stringify(body)
    const { status, text } = await new Promise((resolve, reject) => {
      const req = httpRequest(
        { host: "127.0.0.1", port: this.port, path, method, headers: { "content-type": "application/json" } },
        (res) => {
          let text = ""
          res.setEncoding("utf8")
          res.on("data", (d) => (text += d))
          res.on("end", () => resolve({ status: res.statusCode, text }))
          res.on("error", reject)
        },
      )
      req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${path}: no answer in ${timeoutMs} ms`)))
      req.on("error", reject)
      req.end(data)
    })
    let json = {}
    try {
      json = JSON.parse(text)
    } catch {}
    if (status < 200 || status >= 300) {
      const v = json.value || {}
      const e = new Error(`${method} ${path}: ${v.error || status} ${v.message || ""}`)
      e.answered = true
      throw e
    }
    return json.value
  }

  // Starts a session whose browser is the app. The driver creates one session at a time, so a
  // request is never repeated while the previous one may still succeed (every repeat would be
  // refused with "Maximum number of active sessions"): a cold start on a loaded machine gets one
  // long request, bounded by the check's own CTest limit, and only a request the driver refused
  // (an answered error: no session was made) is tried again.
  async newSession(binary, args = ["--automation"]) {
    let last
    for (let attempt = 0; attempt < 3; attempt++) {
      try {
        const value = await this.request(
          "POST",
          "/session",
          { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } } },
          SESSION_WAIT_MS,
        )
        this.session = value.sessionId
        return value
      } catch (e) {
        last = e
        if (!e.answered || /active sessions/i.test(e.message)) break
        await sleep(1000)
      }
    }
    throw new Error(`no session: ${last.message}\n${this.output}`)
  }

  s(path) {
    return `/session/${this.session}${path}`
  }
  execute(script, args = []) {
    return this.request("POST", this.s("/execute/sync"), { script, args })
  }
  executeAsync(script, args = []) {
    return this.request("POST", this.s("/execute/async"), { script, args })
  }
  // Stores a valid vendor sign-in in the page and reloads it into the main view.
  async signInToMainView() {
    await this.waitFor(() => this.execute("return document.readyState === 'complete' && !!window.__ZENTIL_IPC__"), "the page")
    await this.execute(`localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ username: "e2e", token: "sk-e2e",
      loginTime: Date.now(), providerID: "zentil-backend" }))`)
    await this.refresh()
    await this.waitFor(() => this.execute(`return !!document.querySelector('[data-component="frame"]')`), "the main view", 60000)
  }
  // Starts the app through `binary` (the app or its wrapper) and signs in to the main view.
  async startSignedIn(binary) {
    await this.start()
    await this.newSession(binary)
    await this.signInToMainView()
  }
  // The agent server the app started, once it answers: { url, password }.
  async agentServer() {
    const ready = await this.invoke("ensure_server_ready")
    if (!ready.value?.url) throw new Error(`server: ${JSON.stringify(ready)}`)
    return ready.value
  }
  // Opens session `id` of `project` and waits for its prompt.
  async openSession(project, id, timeout = 30000) {
    await this.openPage(`/${base64url(project)}/session/${id}`)
    await this.waitFor(() => this.has('[data-slot="session-composer"] [data-component="prompt-input"]'), "the session page", timeout)
  }
  // Whether an element matches `selector`; the text of the first one, or null.
  has(selector) {
    return this.execute(`return !!document.querySelector(arguments[0])`, [selector])
  }
  textOf(selector) {
    return this.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, [selector])
  }
  // Loads `path` of the page's own origin.
  async openPage(path) {
    await this.navigate(`${pageOrigin(await this.url())}${path}`)
  }
  // Moves the page to `path` inside it, without a reload (a reload starts again on the agent
  // server of the native start-up).
  pushRoute(path) {
    return this.execute(`history.pushState(null, "", arguments[0]); dispatchEvent(new PopStateEvent("popstate"))`, [path])
  }
  // A native command through the page's bridge: { value } or { error } with the error text.
  invoke(command, args) {
    return this.executeAsync(
      `const [command, args, done] = arguments;
       window.__ZENTIL_IPC__.invoke(command, args).then((value) => done({ value }), (error) => done({ error: String(error) }))`,
      [command, args ?? {}],
    )
  }
  url() {
    return this.request("GET", this.s("/url"))
  }
  navigate(url) {
    return this.request("POST", this.s("/url"), { url })
  }
  refresh() {
    return this.request("POST", this.s("/refresh"), {})
  }
  handles() {
    return this.request("GET", this.s("/window/handles"))
  }
  closeWindow() {
    return this.request("DELETE", this.s("/window"))
  }
  // Painted without GL compositing (the window does so on a software GL, as on this display), the
  // engine answers a screenshot after its next paint, which an idle page never makes: while the
  // answer is awaited, a dot no one sees is drawn for two frames every half second, so it paints.
  async screenshot() {
    const shot = this.request("GET", this.s("/screenshot"))
    const nudge = setInterval(() => this.execute(PAINT_NUDGE).catch(() => {}), 500)
    try {
      return await shot
    } finally {
      clearInterval(nudge)
    }
  }

  // Waits until `predicate` holds and returns its value; fails naming `what`. Every wait gets at
  // least a minute, whatever `timeoutMs` says: checks run side by side on loaded machines, where
  // the app may take that long for a state a quiet machine reaches in a second. `exact` keeps a
  // shorter limit for a wait that is retried (e.g. typing again after a lost key).
  async waitFor(predicate, what, timeoutMs = STATE_WAIT_MS, { exact = false } = {}) {
    const end = Date.now() + (exact ? timeoutMs : Math.max(timeoutMs, STATE_WAIT_MS))
    let last
    while (Date.now() < end) {
      try {
        last = await predicate()
        if (last) return last
      } catch (e) {
        last = e
      }
      await sleep(200)
    }
    throw new Error(`timed out waiting for ${what} (last: ${last})`)
  }

  async stop() {
    // The app the session started, for a session that can no longer end it.
    const started = this.session && this.env.HOME ? appsOf(this.env.HOME) : new Map()
    if (this.session) await this.request("DELETE", this.s("")).catch(() => {})
    this.session = null
    if (this.proc && this.proc.exitCode === null) {
      this.proc.kill("SIGTERM")
      await Promise.race([this.exited, sleep(5000)])
    }
    // A session lost with its page's process leaves the app running (the driver answers its end
    // all the same): it goes by its id.
    const left = () => [...started].filter(([pid, start]) => startTime(pid) === start)
    for (let i = 0; i < 50 && left().length > 0; i++) await sleep(100)
    for (const [pid] of left()) {
      try {
        process.kill(pid, "SIGTERM")
      } catch {}
    }
  }
}
