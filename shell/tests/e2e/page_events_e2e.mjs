// The native events in the real window, as the page receives them: every listener gets
// {event, id, payload}. A second start's "zentil://" link opens its project, the Python set-up
// reports progress, a notification click reaches the page, and the title bar follows the
// window's maximised state.
//   node page_events_e2e.mjs <path of zentil> <path of zentil_x11_probe> [<path of zentil_fake_notifier>]
// Exits 77 (skipped) without a display, WebKitWebDriver or the agent server beside the app.
import { spawn, spawnSync } from "node:child_process"
import { existsSync, mkdirSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, isolatedProfile, realWindowArgs, runSecondStart as secondStart, sleep, startWindowManager, statusRecordingWrapper } from "./harness.mjs"

const {
  app,
  args: [x11Probe, fakeNotifier],
} = realWindowArgs("page_events_e2e.mjs", { tools: [], usage: ["<zentil_x11_probe>", "[<zentil_fake_notifier>]"] })

// Maximising needs a window manager in the test display.
const windowManager = await startWindowManager()

const checks = new Checks()
const check = (name, body) => checks.run(name, body)

const profile = isolatedProfile()
const { wrapper, readStatus } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const invoke = (command, args) => driver.invoke(command, args)
// Records every message of `event` in window.__e2eEvents[event].
const record = (event) =>
  driver.executeAsync(
    `const [event, done] = arguments;
     window.__e2eEvents ??= {};
     window.__e2eEvents[event] = [];
     window.__ZENTIL_IPC__.listen(event, (message) => window.__e2eEvents[event].push(message)).then(() => done(true))`,
    [event],
  )
const recorded = (event, what) =>
  driver.waitFor(() => driver.execute(`const list = window.__e2eEvents[arguments[0]]; return list.length ? list : null`, [event]), what)

const runSecondStart = (args) => secondStart(app, profile.env, args)

let notifier = null
if (fakeNotifier && existsSync(fakeNotifier)) {
  // Owns org.freedesktop.Notifications on the session bus and clicks each notification.
  notifier = spawn(fakeNotifier, [], { env: profile.env, stdio: ["ignore", "inherit", "inherit"] })
  const owned = () =>
    /true/.test(
      spawnSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"], { env: profile.env, encoding: "utf8" }).stdout ?? "",
    )
  for (let i = 0; i < 100 && !owned(); i++) await sleep(100)
}

// A window smaller than the screen, so maximising it resizes the page.
const stateDir = join(profile.env.XDG_DATA_HOME, "ai.zentil.desktop")
mkdirSync(stateDir, { recursive: true })
writeFileSync(join(stateDir, ".window-state.json"), JSON.stringify({ main: { width: 1000, height: 700, x: 40, y: 30,
  maximized: false, visible: true, decorated: false, fullscreen: false } }))

try {
  await driver.start()
  await driver.newSession(wrapper)

  await check("a signed-in page reaches the main view on the real agent server", async () => {
    await driver.signInToMainView()
  })

  await check("a second start's zentil:// link opens its project in the page", async () => {
    await record("deep-link://new-url")
    const directory = join(profile.root, "project ä")
    mkdirSync(directory, { recursive: true })
    const link = `zentil://open-project?directory=${encodeURIComponent(directory)}`
    // a folder confirmed before opens without the safety notice (frame_e2e.mjs covers the notice)
    await driver.execute(`localStorage.setItem("zentil_safety_confirmed_dirs", JSON.stringify([arguments[0]]))`, [directory])
    const second = await runSecondStart([link])
    assert.equal(second.code, 0, second.output)
    const [message] = await recorded("deep-link://new-url", "the deep-link event")
    assert.equal(message.event, "deep-link://new-url")
    assert.equal(typeof message.id, "number")
    assert.deepEqual(message.payload, [link])
    const opened = await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-component="project"]')?.getAttribute("data-directory") ?? null`),
      "the project view",
    )
    assert.equal(opened, directory)
    const path = await driver.execute("return location.pathname")
    assert.equal(path, "/" + Buffer.from(directory).toString("base64url") + "/session")
  })

  await check("the Python set-up reports its progress as python-setup-progress", async () => {
    await record("python-setup-progress")
    assert.deepEqual(await invoke("cancel_python_setup"), { value: null })
    const [message] = await recorded("python-setup-progress", "the progress event")
    assert.equal(message.event, "python-setup-progress")
    assert.equal(typeof message.id, "number")
    assert.equal(message.payload.stage, "cancelled")
    assert.equal(message.payload.done, false)
  })

  await check("an event the page emits through the event plugin comes back in the same shape", async () => {
    await record("e2e://echo")
    assert.deepEqual(await invoke("plugin:event|emit", { event: "e2e://echo", payload: { n: 1 } }), { value: null })
    const [message] = await recorded("e2e://echo", "the echoed event")
    assert.deepEqual([message.event, message.payload], ["e2e://echo", { n: 1 }])
  })

  if (notifier) {
    await check("a click on a notification reaches the page as notification://click with its extra", async () => {
      await record("notification://click")
      const shown = await invoke("plugin:notification|notify", { options: { title: "E2E", body: "click me", extra: { href: "/x" } } })
      assert.deepEqual(shown, { value: null })
      const [message] = await recorded("notification://click", "the click event")
      assert.equal(message.event, "notification://click")
      assert.deepEqual(message.payload, { href: "/x" })
    })
  }

  if (windowManager) {
    await check("the title bar follows the window being maximised and restored", async () => {
      const maximized = () => driver.execute(`return document.querySelector('[data-component="frame"] [data-component="window-controls"]')?.hasAttribute("data-maximized") ?? null`)
      assert.equal(await maximized(), false)
      // A request sent before the window manager has taken the window in is lost.
      await driver.waitFor(async () => spawnSync(x11Probe, ["state", "Zentil"], { encoding: "utf8" }).stdout.trim() === "normal",
        "the window manager to manage the window")
      assert.deepEqual(await invoke("plugin:window|maximize", { label: "main" }), { value: null })
      await driver.waitFor(async () => (await maximized()) === true, "the maximised title bar").catch(async (e) => {
        const state = await invoke("plugin:window|is_maximized", { label: "main" })
        const size = await driver.execute("return [innerWidth, innerHeight]")
        throw new Error(`${e.message}; is_maximized ${JSON.stringify(state)}, page ${JSON.stringify(size)}`)
      })
      assert.deepEqual(await invoke("plugin:window|toggle_maximize", { label: "main" }), { value: null })
      await driver.waitFor(async () => (await maximized()) === false, "the restored title bar")
    })
  }
} catch (e) {
  await checks.fail("harness", e)
} finally {
  await driver.stop()
  await driver.waitFor(async () => readStatus() !== null, "the app to end", 15000).catch(() => {})
  notifier?.kill()
  await profile.cleanup()
  windowManager?.kill()
}

if (checks.failed) console.log("--- application and driver output ---\n" + driver.output)
process.exit(checks.exitCode())
