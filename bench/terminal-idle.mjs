// What an idle terminal costs in the real window: the CPU of the shell and its web processes
// over a quiet stretch with the terminal panel open, against the same window with it closed,
// measured in alternating rounds so both see the same machine. Each round measures the terminal
// as first opened and again after the panel was closed and reopened (the focus then lands in the
// reopened emulator).
//   node bench/terminal-idle.mjs <path of zentil> [rounds] [seconds]
import { join } from "node:path"
import { mkdirSync } from "node:fs"
import { Driver, isolatedProfile, sleep } from "../shell/tests/e2e/harness.mjs"
import { family, ticksOf } from "./procs.mjs"

const app = process.argv[2]
const rounds = Number(process.argv[3] || 3)
const seconds = Number(process.argv[4] || 10)
if (!app) {
  console.error("usage: node bench/terminal-idle.mjs <zentil> [rounds] [seconds]")
  process.exit(2)
}

const profile = isolatedProfile()
const project = join(profile.root, "project")
mkdirSync(project)
const driver = new Driver(profile.env)
const TERM = `[...document.querySelectorAll('[data-slot="terminal-wrapper"]')].find((w) => w.style.display !== "none")?.querySelector('[data-component="terminal"]')?.emulator`

// The app of this profile (its HOME) and the web processes under it.
const ours = () => {
  const { main, web } = family("zentil", profile.env.HOME)
  return [main, ...web]
}
const ticks = (pids) => ticksOf(pids).reduce((sum, t) => sum + t, 0)
async function cpu(pids) {
  const before = ticks(pids), start = Date.now()
  await sleep(seconds * 1000)
  return ((ticks(pids) - before) / 100 / ((Date.now() - start) / 1000)) * 100
}
const toggle = () => driver.execute(`document.querySelector('[data-action="terminal-toggle"]').click()`)
const open = () => driver.execute(`return !!(${TERM})`)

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
  await toggle()
  await driver.waitFor(() => driver.execute(`try { return ${TERM}.buffer.active.cursorX > 0 } catch { return false }`), "a shell prompt", 30000)
  const pids = ours()
  const rows = []
  const reopen = async () => {
    await toggle()
    await driver.waitFor(async () => !(await open()), "the terminal closed", 30000)
    await toggle()
    await driver.waitFor(() => open(), "the terminal open", 30000)
  }
  for (let round = 1; round <= rounds; round++) {
    // past the cursor's blinking after the last change (the terminal at rest)
    await sleep(12000)
    const withTerminal = await cpu(pids)
    await toggle()
    await driver.waitFor(async () => !(await open()), "the terminal closed", 30000)
    await sleep(12000)
    const without = await cpu(pids)
    await toggle()
    await driver.waitFor(() => open(), "the terminal open", 30000)
    await reopen()
    await sleep(12000)
    const reopened = await cpu(pids)
    rows.push([withTerminal, without, reopened])
    console.log(
      `round ${round}: terminal open ${withTerminal.toFixed(1)}% of a core, closed ${without.toFixed(1)}%, ` +
        `open after a close and reopen ${reopened.toFixed(1)}% (shell + web processes, ${seconds} s each)`,
    )
  }
  console.log(`idle open terminal above closed: ${rows.map(([a, b]) => (a - b).toFixed(1)).join(", ")} % of a core`)
  console.log(`idle reopened terminal above closed: ${rows.map(([, b, c]) => (c - b).toFixed(1)).join(", ")} % of a core`)
} finally {
  await driver.stop().catch(() => {})
  await profile.cleanup()
}
