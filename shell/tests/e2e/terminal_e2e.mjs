// Terminals and server status in the real window against the real agent server, typed through
// xdotool: a command's output, Ctrl+` and Ctrl+C, the old screen after reopening, binary output,
// a 1 MB paste, a shell that exits; then a second agent server added in the server dialog turns
// the status dot red when killed and green when restarted on the same port, and its terminal
// gets a fresh shell after the restart.
//   node terminal_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver or the agent server beside the app.
import { spawn, spawnSync } from "node:child_process"
import { mkdirSync } from "node:fs"
import { createServer } from "node:http"
import { dirname, join, resolve } from "node:path"
import assert from "node:assert/strict"
import {
  Checks,
  Driver,
  agentApi,
  base64url,
  freePort,
  projectProfile,
  realWindowArgs,
  screenshots,
  sleep,
  statusRecordingWrapper,
  xdotool,
} from "./harness.mjs"

const { app } = realWindowArgs("terminal_e2e.mjs")
const agent = resolve(dirname(app), "agentry-cli")

const { profile, project } = projectProfile()

const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "terminal")
const checks = new Checks({
  onFail: async (name) => {
    console.log(`     terminal screen: ${JSON.stringify(((await screen().catch(() => null)) ?? "").trim().split("\n").slice(-6))}`)
    await shot(`failed-${name}`)
  },
})
const has = (selector) => driver.has(selector)
const focusWindow = () => xdo.focus()
const key = (...keys) => xdo.run("key", ...keys)
// The active terminal's screen, scrollback included, as text lines.
const screen = () =>
  driver.execute(`
    const wrapper = [...document.querySelectorAll('[data-slot="terminal-wrapper"]')].find((w) => w.style.display !== "none")
    const t = wrapper?.querySelector('[data-component="terminal"]')?.emulator
    if (!t) return null
    const b = t.buffer.active, lines = []
    for (let y = 0; y < b.length; y++) lines.push(b.getLine(y)?.translateToString(true) ?? "")
    return lines.join("\\n")`)
const panelOpen = () => has("#terminal-panel")
const tabCount = () => driver.execute(`return document.querySelectorAll('[data-slot="terminal-tab"]').length`)
async function focusTerminal() {
  focusWindow()
  await driver.execute(`
    const wrapper = [...document.querySelectorAll('[data-slot="terminal-wrapper"]')].find((w) => w.style.display !== "none")
    wrapper?.querySelector("textarea")?.focus()`)
}
// The test display sometimes drops the first key after a focus change: type the line again
// (after Ctrl+U) until the terminal echoes it whole.
async function typeLine(text) {
  for (let attempt = 1; ; attempt++) {
    await focusTerminal()
    xdo.run("type", "--delay", "15", text)
    const echoed = await driver
      .waitFor(async () => ((await screen()) ?? "").replace(/\n/g, "").trimEnd().endsWith(text), "the typed line", 5000, { exact: true })
      .then(() => true, () => false)
    if (echoed || attempt === 3) break
    key("ctrl+u")
  }
  key("Return")
}
const waitScreen = (pattern, what, timeout = 20000) => driver.waitFor(async () => pattern.test((await screen()) ?? ""), what, timeout)
async function openTerminal() {
  focusWindow()
  key("ctrl+grave")
  await driver.waitFor(panelOpen, "the terminal panel", 10000)
  await driver.waitFor(async () => ((await screen()) ?? "").trim().length > 0, "a shell prompt", 20000)
}

async function startAgent(port, root) {
  const env = { ...profile.env, XDG_CONFIG_HOME: join(root, "config"), XDG_DATA_HOME: join(root, "data"), XDG_STATE_HOME: join(root, "state") }
  const proc = spawn(agent, ["serve", "--hostname", "127.0.0.1", "--port", String(port)], { env, stdio: "ignore", cwd: root })
  const url = `http://127.0.0.1:${port}`
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${url}/global/health`)).ok) return proc
    } catch {}
    await sleep(100)
  }
  proc.kill()
  throw new Error("the second agent server did not start")
}
const statusDot = () => driver.execute(`return document.querySelector('[data-action="status-popover"]')?.dataset.dot ?? null`)

let second
try {
  await driver.startSignedIn(wrapper)
  const newSession = async (data) => (await agentApi(data)("POST", "/session", project, {})).json.id
  await driver.openPage(`/${base64url(project)}/session/${await newSession(await driver.agentServer())}`)
  await driver.waitFor(() => has('[data-action="terminal-toggle"]'), "the session page", 30000)

  await checks.run("the engine's handling of URL credentials on a WebSocket handshake (logged)", async () => {
    const seen = await new Promise((resolve) => {
      const probe = createServer()
      probe.on("upgrade", (req, socket) => {
        resolve(req.headers.authorization ?? "none")
        socket.destroy()
        probe.close()
      })
      probe.listen(0, "127.0.0.1", () => {
        const port = probe.address().port
        void driver.execute(`try { new WebSocket("ws://agentry:probe@127.0.0.1:${port}/probe") } catch (e) {}`)
      })
      setTimeout(() => resolve("no handshake"), 5000)
    })
    console.log(`     WebSocket handshake with user-info in the URL carries Authorization: ${seen}`)
  })

  await checks.run("Ctrl+` opens a terminal in which python3 prints 42", async () => {
    await openTerminal()
    await typeLine("python3 -c 'print(6*7)'")
    await waitScreen(/^42$/m, "42 on its own line")
  })

  await checks.run("Ctrl+C reaches the shell; Ctrl+` closes the panel without reaching it", async () => {
    // an odd length, so that the sleep is found among the machine's processes
    await typeLine("sleep 30.017")
    await driver.waitFor(() => spawnSync("pgrep", ["-fx", "sleep 30.017"]).status === 0, "the sleep running", 10000)
    await focusTerminal()
    key("ctrl+c")
    await typeLine("echo after-$((40+2))")
    await waitScreen(/^after-42$/m, "the shell after Ctrl+C", 5000)
    await focusTerminal()
    key("ctrl+grave")
    await driver.waitFor(async () => !(await panelOpen()), "the panel to close", 5000)
  })

  await checks.run("reopening the panel shows the old screen, and its shell still answers", async () => {
    focusWindow()
    key("ctrl+grave")
    await driver.waitFor(panelOpen, "the panel again", 5000)
    await waitScreen(/^42$/m, "the restored screen", 5000)
    assert.doesNotMatch(await screen(), /`/, "the backquote never reached the shell")
    await typeLine("echo again-$((1+1))")
    await waitScreen(/^again-2$/m, "the same shell answering")
  })

  await checks.run("binary output and a 1 MB paste leave the terminal usable", async () => {
    // invalid UTF-8 and stray high bytes, the same every run (random bytes may hold escape
    // sequences that legitimately change the terminal's modes)
    await typeLine("for i in $(seq 400); do printf '\\377\\303\\050\\240\\342\\050\\360\\214'; done; echo; echo binary-done")
    await waitScreen(/binary-done\s*$/m, "the end of the binary output")
    await typeLine("wc -c")
    await waitScreen(/wc -c\n\s*$/, "wc waiting for input")
    await sleep(300)
    await driver.execute(`
      const wrapper = [...document.querySelectorAll('[data-slot="terminal-wrapper"]')].find((w) => w.style.display !== "none")
      const line = "x".repeat(63) + "\\n"
      wrapper.querySelector('[data-component="terminal"]').emulator.paste(line.repeat(16384))`)
    // The megabyte's count when it all arrives; in every case Ctrl+C gets the shell back.
    const counted = await driver
      .waitFor(async () => /^\s*1048576$/m.test((await screen()) ?? "") || ((await screen()) ?? "").match(/x{63}\n\s*$/) ? true : null, "the pasted lines", 30000)
      .then(() => true, () => false)
    await focusTerminal()
    key("ctrl+d")
    const whole = await waitScreen(/^\s*1048576$/m, "wc's count of the pasted megabyte", 30000).then(() => true, () => false)
    console.log(`     1 MB paste: ${whole ? "all 1048576 bytes counted" : counted ? "echoed, but wc counted otherwise" : "the echo stalled"}`)
    await focusTerminal()
    key("ctrl+c")
    // Keys that reach the shell while it still winds down from Ctrl+C are dropped with the tty's
    // pending input (the line is echoed whole, yet bash reads "cho"); a usable shell answers a retry.
    let answered = false
    for (let attempt = 0; attempt < 3 && !answered; ++attempt) {
      await typeLine(`echo usable-$((2+${attempt + 2}))`)
      answered = await waitScreen(new RegExp(`^usable-${attempt + 4}$`, "m"), "the shell answering after the paste", 15000).then(() => true, () => false)
    }
    assert.ok(answered, "the shell answers after the paste")
  })

  await checks.run("a shell that exits closes its tab, and the last one closes the panel", async () => {
    await driver.execute(`document.querySelector('[data-action="terminal-new"]').click()`)
    await driver.waitFor(async () => (await tabCount()) === 2, "a second tab")
    await driver.waitFor(async () => ((await screen()) ?? "").trim().length > 0, "the second shell's prompt")
    await typeLine("exit")
    await driver.waitFor(async () => (await tabCount()) === 1, "the exited tab to go", 10000)
    await focusTerminal()
    await typeLine("exit")
    await driver.waitFor(async () => !(await panelOpen()), "the panel to close with its last shell", 10000)
    await openTerminal()
    await typeLine("echo clean-$((1+2))")
    await waitScreen(/^clean-3$/m, "the new shell answering")
    const fresh = await screen()
    assert.doesNotMatch(fresh, /xxxx|42/, "a new Terminal 1 starts on a clean screen")
    assert.equal(await driver.execute(`return document.querySelector('[data-slot="terminal-tab-label"]').textContent`), "Terminal 1")
    await typeLine("exit")
    await driver.waitFor(async () => !(await panelOpen()), "the panel to close again", 10000)
  })

  const port = await freePort()
  const secondRoot = join(profile.root, "second")
  mkdirSync(secondRoot)
  second = await startAgent(port, secondRoot)
  const secondUrl = `http://127.0.0.1:${port}`

  await checks.run("a second server added in the server dialog becomes active", async () => {
    await driver.execute(`document.querySelector('[data-action="status-popover"]').click()`)
    await driver.waitFor(() => has('[data-action="manage-servers"]'), "the status popover")
    await driver.execute(`document.querySelector('[data-action="manage-servers"]').click()`)
    await driver.waitFor(() => has('[data-component="server-dialog"]'), "the server dialog")
    await driver.execute(`document.querySelector('[data-action="server-add"]').click()`)
    await driver.waitFor(() => has('[data-slot="server-add"] input'), "the add row")
    focusWindow()
    await driver.execute(`document.querySelector('[data-slot="server-add"] input').focus()`)
    xdo.run("type", "--delay", "10", `127.0.0.1:${port}`)
    // Each keystroke's check lands when it lands, so the row's dot may show an earlier prefix;
    // Enter checks the whole address again.
    await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-slot="server-add"] input').value`).then((v) => v === `127.0.0.1:${port}`),
      "the typed address",
    )
    key("Return")
    await driver.waitFor(async () => !(await has('[data-component="server-dialog"]')), "the dialog to close")
    // Inside the page: a reload would start again on the server of the native start-up.
    await driver.pushRoute(`/${base64url(project)}/session/${await newSession({ url: secondUrl, password: null })}`)
    await driver.waitFor(() => has('[data-action="status-popover"]'), "the session page on the second server", 30000)
    await driver.waitFor(async () => (await statusDot()) === "green", "a green status dot", 20000)
    await openTerminal()
    await typeLine("echo second-$((3*3))")
    await waitScreen(/^second-9$/m, "the second server's shell")
  })

  await checks.run("killing the second server turns the dot red and drops the terminal socket; restarting turns it green", async () => {
    second.kill("SIGKILL")
    await driver.waitFor(async () => (await statusDot()) === "red", "a red status dot", 20000)
    second = await startAgent(port, secondRoot)
    await driver.waitFor(async () => (await statusDot()) === "green", "a green status dot again", 20000)
  })

  await checks.run("after the restart, reopening the panel gives a fresh shell", async () => {
    focusWindow()
    if (await panelOpen()) key("ctrl+grave")
    await driver.waitFor(async () => !(await panelOpen()), "the panel closed", 5000)
    key("ctrl+grave")
    await driver.waitFor(panelOpen, "the panel reopened", 5000)
    await driver.waitFor(async () => ((await screen()) ?? "").trim().length > 0 && !/second-9/.test(await screen()), "a fresh shell", 20000)
    await typeLine("echo fresh-$((5+5))")
    await waitScreen(/^fresh-10$/m, "the fresh shell answering")
  })
} catch (e) {
  await checks.fail("setup", e)
} finally {
  if (process.env.ZENTIL_E2E_SHOT) await shot("end", process.env.ZENTIL_E2E_SHOT).catch(() => {})
  await driver.stop().catch(() => {})
  second?.kill()
  await profile.cleanup()
}
process.exit(checks.exitCode())
