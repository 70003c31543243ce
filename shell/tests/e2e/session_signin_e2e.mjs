// A vendor sign-in the model gateway no longer accepts, in the real window against the real agent
// server and the vendor stand-in: the refused turn offers "Sign in again", which brings the
// sign-in page; after signing in, the session's draft is still in its prompt.
//   node session_signin_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver or the agent server beside the app.
import assert from "node:assert/strict"
import { startStandin } from "../../../tools/vendor-standin/server.mjs"
import {
  Checks,
  Driver,
  agentApi,
  click,
  projectProfile,
  realWindowArgs,
  screenshots,
  sleep,
  statusRecordingWrapper,
  typePrompt,
  xdotool,
} from "./harness.mjs"

const { app } = realWindowArgs("session_signin_e2e.mjs")

const { profile, project } = projectProfile()
const vendor = await startStandin({ quiet: true })
const token = vendor.state.users.get("demo").token
const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "session-signin")
const checks = new Checks({ onFail: (name) => shot(name) })
const has = (selector) => driver.has(selector)
const promptText = () =>
  driver.execute(`return document.querySelector('[data-component="prompt-input"]')?.innerText.replace(/\\u200B/g, "").trim() ?? null`)
const storeSignIn = (value) =>
  driver.execute(
    `localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ username: "demo", token: arguments[0], loginTime: Date.now(), providerID: "zentil-backend" }))`,
    [value],
  )

try {
  await driver.start()
  await driver.newSession(wrapper)
  await driver.waitFor(() => driver.execute("return document.readyState === 'complete' && !!window.__ZENTIL_IPC__"), "the page")
  // a sign-in the gateway has since revoked
  await storeSignIn("sk-revoked")
  await driver.navigate(`zentil-ui://localhost/?vendor=${encodeURIComponent(vendor.url)}`)
  await driver.waitFor(() => has('[data-component="frame"]'), "the main view", 60000)
  const created = await agentApi(await driver.agentServer())("POST", "/session", project, { title: "Refused" })
  assert.equal(created.status, 200, created.text)
  const session = created.json.id
  await driver.openSession(project, session, 60000)

  await checks.run("a turn the gateway refuses offers to sign in again, and the draft survives the sign-in", async () => {
    await typePrompt(driver, xdo, "Hello there", 20)
    xdo.run("key", "Return")
    await driver.waitFor(() => has('[data-slot="turn-error"] [data-action="sign-in-again"]'), "the refused turn's sign-in button", 60000)
    await typePrompt(driver, xdo, "My unsent draft", 20)
    await click(driver, xdo, '[data-action="sign-in-again"]')
    await driver.waitFor(() => driver.execute(`return !localStorage.getItem("zentil_oneapi_auth") && !document.querySelector('[data-component="frame"]')`), "the sign-in page", 30000)
    // a fresh sign-in, as the sign-in page would store it
    await storeSignIn(token)
    await driver.refresh()
    await driver.waitFor(() => has('[data-slot="session-composer"] [data-component="prompt-input"]'), "the session again", 60000)
    await driver.waitFor(async () => (await promptText()) === "My unsent draft", "the draft in the prompt", 20000).catch(async (e) => {
      throw new Error(`${e.message}; the prompt holds ${JSON.stringify(await promptText())}`)
    })
  })
} catch (e) {
  await checks.fail("setup", e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-4000))
} finally {
  await driver.stop().catch(() => {})
  vendor.server.closeAllConnections()
  vendor.server.close()
  await sleep(200)
  await profile.cleanup()
}
process.exit(checks.exitCode())
