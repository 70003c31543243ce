// A change the page makes just before its window closes reaches the store file: the page holds
// store writes back for 250 ms, so the window lets the page write them before it goes.
//   node close_flush_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, WebKitWebDriver, xdotool or the agent server beside the app.
import { existsSync, readFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, isolatedProfile, realWindowArgs, statusRecordingWrapper } from "./harness.mjs"

const { app } = realWindowArgs("close_flush_e2e.mjs")
const profile = isolatedProfile()
const { wrapper, readStatus, clearStatus } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const checks = new Checks()
const storeFile = join(profile.env.XDG_DATA_HOME, "ai.zentil.desktop", "agentry.global.dat")

const sidebarOpened = (layout) => (layout && typeof layout === "object" ? layout.sidebar?.opened : undefined)
const parse = (raw) => (typeof raw === "string" ? JSON.parse(raw) : raw)

// The layout as the page last handed it to the store plugin.
async function storedLayout() {
  const rid = (await driver.invoke("plugin:store|load", { path: "agentry.global.dat", options: {} })).value
  const reply = (await driver.invoke("plugin:store|get", { rid, key: "layout" })).value
  const raw = Array.isArray(reply) && reply.length === 2 && typeof reply[1] === "boolean" ? (reply[1] ? reply[0] : null) : reply
  return raw ? parse(raw) : null
}

// The sidebar command's key as the page's key handler receives it.
const toggleSidebar = `document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "b", code: "KeyB", ctrlKey: true, bubbles: true, cancelable: true }))`

try {
  await driver.start()
  await driver.newSession(wrapper)
  await driver.signInToMainView()
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-action="close"]')`), "the window's close button")

  // A first toggle, written the ordinary way once its batch is due; then the page shows and the
  // store holds the same state.
  const shown = () => driver.execute(`return !!document.querySelector('[data-component="sidebar"]')`)
  await driver.execute(toggleSidebar)
  const settled = await driver.waitFor(async () => {
    const opened = sidebarOpened(await storedLayout())
    return typeof opened === "boolean" && opened === (await shown()) ? { opened } : null
  }, "the shown sidebar state in the store")

  await checks.run("a change made right before the window closes is in the store file after exit", async () => {
    // The second toggle and the close button in one go, well inside the page's 250 ms batch.
    const toggled = await driver.execute(
      `${toggleSidebar}; const shown = !!document.querySelector('[data-component="sidebar"]'); document.querySelector('[data-action="close"]').click(); return shown`,
    )
    assert.equal(toggled, !settled.opened, "the page shows the toggled sidebar")
    await driver.waitFor(async () => readStatus() !== null, "the app to end", 30000)
    assert.equal(readStatus(), "0", "the app ends normally")
    assert.ok(existsSync(storeFile), `${storeFile} exists`)
    const layout = parse(JSON.parse(readFileSync(storeFile, "utf8")).layout)
    assert.equal(sidebarOpened(layout), toggled, "the sidebar state toggled just before closing")
  })

  await checks.run("a page that never finishes its writes still lets the window close", async () => {
    await driver.stop()
    await driver.waitFor(async () => readStatus() !== null, "the first app to end", 30000)
    clearStatus()
    await driver.start()
    await driver.newSession(wrapper)
    await driver.waitFor(() => driver.execute("return document.readyState === 'complete' && !!window.__ZENTIL_IPC__"), "the page")
    const started = Date.now()
    await driver.execute(
      `window.__ZENTIL_BEFORE_CLOSE__ = () => new Promise(() => {}); void window.__ZENTIL_IPC__.invoke("plugin:window|close")`,
    )
    await driver.waitFor(async () => readStatus() !== null, "the app to end", 30000)
    assert.equal(readStatus(), "0", "the app ends normally")
    return `ended ${Date.now() - started} ms after the close`
  })
} catch (e) {
  checks.fail("start", e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-4000))
} finally {
  await driver.stop()
  await profile.cleanup()
}
process.exit(checks.exitCode())
