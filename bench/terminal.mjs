// Terminal figures in the real window against the real agent server: the time from a key
// press (typed through xdotool) to the frame that shows its echo, and the time to `cat` a 50 MB
// file through the terminal with the page's longest stall meanwhile (the longest gap between
// two animation frames; WebKit has no long-task entries).
//   node bench/terminal.mjs <path of zentil> [keys] [megabytes]
import { spawnSync } from "node:child_process"
import { mkdirSync, openSync, writeSync, closeSync } from "node:fs"
import { join } from "node:path"
import { Driver, isolatedProfile, sleep } from "../shell/tests/e2e/harness.mjs"

const app = process.argv[2]
const keys = Number(process.argv[3] || 40)
const megabytes = Number(process.argv[4] || 50)
if (!app) {
  console.error("usage: node bench/terminal.mjs <zentil> [keys] [megabytes]")
  process.exit(2)
}

const profile = isolatedProfile()
const project = join(profile.root, "project")
mkdirSync(project)
const big = join(project, "big.txt")
{
  const fd = openSync(big, "w")
  const line = Buffer.from("0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 ---\n")
  const block = Buffer.concat(Array.from({ length: 8192 }, () => line))
  let written = 0
  while (written < megabytes * 1024 * 1024) written += writeSync(fd, block)
  closeSync(fd)
}

const driver = new Driver(profile.env)
const xdo = (...args) => spawnSync("xdotool", args, { env: profile.env })
const focus = async () => {
  const win = spawnSync("xdotool", ["search", "--onlyvisible", "--class", "zentil"], { env: profile.env, encoding: "utf8" }).stdout.trim().split("\n")[0]
  if (win) xdo("windowfocus", "--sync", win)
  await driver.execute(`[...document.querySelectorAll('[data-slot="terminal-wrapper"]')].find((w) => w.style.display !== "none")?.querySelector("textarea")?.focus()`)
}
const TERM = `[...document.querySelectorAll('[data-slot="terminal-wrapper"]')].find((w) => w.style.display !== "none").querySelector('[data-component="terminal"]').emulator`
const pct = (list, p) => list.slice().sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((list.length * p) / 100))]

try {
  await driver.start()
  await driver.newSession(app)
  await driver.signInToMainView()
  const server = (await driver.invoke("ensure_server_ready")).value
  const auth = server.password ? { Authorization: "Basic " + Buffer.from("agentry:" + server.password).toString("base64") } : {}
  const created = await fetch(`${server.url}/session?directory=${encodeURIComponent(project)}`, { method: "POST", headers: { "Content-Type": "application/json", ...auth }, body: "{}" })
  const origin = (await driver.url()).replace(/^([\w-]+:\/\/[^/]+).*$/, "$1")
  const b64 = Buffer.from(project).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")
  await driver.navigate(`${origin}/${b64}/session/${(await created.json()).id}`)
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-action="terminal-toggle"]')`), "the session page", 30000)
  await driver.execute(`document.querySelector('[data-action="terminal-toggle"]').click()`)
  await driver.waitFor(() => driver.execute(`try { return ${TERM}.buffer.active.cursorX > 0 } catch { return false }`), "a shell prompt", 30000)
  await sleep(1000)

  // Echo: each key press stamps the time; the first frame whose cursor moved records the delay.
  await driver.execute(`
    const t = ${TERM}
    window.__echo = []
    document.addEventListener("keydown", () => {
      const start = performance.now(), x = t.buffer.active.cursorX
      const frame = () => (t.buffer.active.cursorX !== x ? window.__echo.push(performance.now() - start) : requestAnimationFrame(frame))
      requestAnimationFrame(frame)
    }, true)`)
  await focus()
  for (let i = 0; i < keys; i++) {
    xdo("key", "a")
    await sleep(120)
    if (i % 20 === 19) {
      xdo("key", "ctrl+u")
      await sleep(200)
    }
  }
  await sleep(500)
  xdo("key", "ctrl+u")
  const echo = (await driver.execute(`return window.__echo`)).filter((x) => x > 0)
  console.log(`keystroke echo (${echo.length} keys): median ${pct(echo, 50).toFixed(1)} ms, p95 ${pct(echo, 95).toFixed(1)} ms, max ${Math.max(...echo).toFixed(1)} ms`)

  // cat: from Return to the frame that shows the marker after the file, with the longest frame gap.
  await sleep(300)
  xdo("type", "--delay", "10", "cat big.txt; echo CAT-$((6*7))")
  await driver.execute(`
    const t = ${TERM}
    window.__cat = null
    document.addEventListener("keydown", (e) => {
      if (e.key !== "Enter" || window.__cat) return
      const start = performance.now()
      let last = start, gap = 0
      window.__cat = { running: true }
      const frame = () => {
        const now = performance.now()
        gap = Math.max(gap, now - last)
        last = now
        const b = t.buffer.active
        let done = false
        for (let y = Math.max(0, b.length - t.rows); y < b.length; y++) if (b.getLine(y)?.translateToString(true) === "CAT-42") done = true
        if (done) window.__cat = { ms: now - start, gap }
        else requestAnimationFrame(frame)
      }
      requestAnimationFrame(frame)
    }, true)`)
  await focus()
  xdo("key", "Return")
  const cat = await driver.waitFor(async () => {
    const r = await driver.execute(`return window.__cat`)
    return r && r.ms ? r : null
  }, "the end of the cat", 600000)
  console.log(`cat of ${megabytes} MB: ${(cat.ms / 1000).toFixed(2)} s (${(megabytes / (cat.ms / 1000)).toFixed(1)} MB/s), longest frame gap ${cat.gap.toFixed(0)} ms`)
} finally {
  await driver.stop().catch(() => {})
  await profile.cleanup()
}
