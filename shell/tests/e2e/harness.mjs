// Drives the real `zentil` through WebKitWebDriver: an isolated profile, a driver on a free
// loopback port, a session whose browser is the app (started with --automation), and helpers
// for the W3C WebDriver commands the checks use.
import { spawn } from "node:child_process"
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync, rmSync } from "node:fs"
import { createServer } from "node:net"
import { tmpdir } from "node:os"
import { join } from "node:path"

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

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

// A fresh HOME with its own XDG folders and runtime directory.
export function isolatedProfile() {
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

// A wrapper that runs the app and records its exit status, since the driver is its parent.
export function statusRecordingWrapper(root, app) {
  const status = join(root, "app-status")
  const wrapper = join(root, "zentil-wrapper.sh")
  writeFileSync(wrapper, `#!/bin/sh\n"${app}" "$@"\necho $? > "${status}"\n`)
  chmodSync(wrapper, 0o755)
  return {
    wrapper,
    readStatus: () => (existsSync(status) ? readFileSync(status, "utf8").trim() : null),
    clearStatus: () => rmSync(status, { force: true }),
  }
}

export class Driver {
  constructor(env, { driverBinary = "WebKitWebDriver" } = {}) {
    this.env = env
    this.driverBinary = driverBinary
    this.output = ""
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

  async request(method, path, body) {
    const res = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    })
    const json = await res.json().catch(() => ({}))
    if (!res.ok) {
      const v = json.value || {}
      throw new Error(`${method} ${path}: ${v.error || res.status} ${v.message || ""}`)
    }
    return json.value
  }

  // Starts a session whose browser is the app; retried, since a cold start may be slow.
  async newSession(binary, args = ["--automation"]) {
    let last
    for (let attempt = 0; attempt < 3; attempt++) {
      try {
        const value = await this.request("POST", "/session", {
          capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
        })
        this.session = value.sessionId
        return value
      } catch (e) {
        last = e
        await sleep(1000)
      }
    }
    throw last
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
  screenshot() {
    return this.request("GET", this.s("/screenshot"))
  }

  async waitFor(predicate, what, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs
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
    if (this.session) await this.request("DELETE", this.s("")).catch(() => {})
    this.session = null
    if (this.proc && this.proc.exitCode === null) {
      this.proc.kill("SIGTERM")
      await Promise.race([this.exited, sleep(5000)])
    }
  }
}
