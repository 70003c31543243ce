// Desktop notifications in the real window: with another window in front, a finished answer reaches
// the session bus's notification service (a stand-in that records every Notify) as one
// notification with the app's name, icon and menu entry; clicking it brings the window back and
// opens that session, which the page then records as seen.
// A window driven by WebDriver keeps its page's data in memory only, and the engine gives such a
// page no notification permission. So the driver only measures where the sign-in page's terms box
// is; the app then runs on its own, signed in with the real pointer against the vendor stand-in
// (a Weixin scan it answers by itself), with an agent server of the check's own saved as the
// default server.
//   node notify_e2e.mjs <path of zentil> <path of agentry-fake-provider> <path of zentil_fake_notifier> <path of zentil_x11_probe>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, gdbus, a window manager (openbox)
// or the agent server beside the app.
import { spawn, spawnSync } from "node:child_process"
import { existsSync, readFileSync } from "node:fs"
import { dirname, join } from "node:path"
import { fileURLToPath } from "node:url"
import assert from "node:assert/strict"
import { startStandin } from "../../../tools/vendor-standin/server.mjs"
import { Checks, Driver, agentApi, enableFakeModel, freePort, projectProfile, realWindowArgs, skip, sleep, startWindowManager, statusRecordingWrapper, useFakeModel, xdotool } from "./harness.mjs"

const {
  app,
  fakeProvider,
  args: [fakeNotifier, x11Probe],
} = realWindowArgs("notify_e2e.mjs", { fakeProvider: true, tools: ["xdotool", "gdbus"], usage: ["<zentil_fake_notifier>", "<zentil_x11_probe>"] })

// Focus moving between windows needs a window manager.
const windowManager = await startWindowManager()
if (!windowManager) skip("openbox is not installed: moving the focus needs a window manager")

const { profile, project } = projectProfile()
// every Weixin code the sign-in page shows counts as scanned by a known user a moment later
const vendor = await startStandin({ quiet: true, autoScan: 8000 })
profile.env.ZENTIL_VENDOR_URL = vendor.url
const xdo = xdotool(profile.env)
const recordFile = join(profile.root, "notifications.jsonl")
const notifier = spawn(fakeNotifier, ["--record", recordFile], { env: profile.env, stdio: ["ignore", "inherit", "inherit"] })
const gdbus = (...args) => spawnSync("gdbus", ["call", "--session", ...args], { env: profile.env, encoding: "utf8" })
const serviceOwned = () =>
  /true/.test(gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications").stdout ?? "")
const notifications = () => (existsSync(recordFile) ? readFileSync(recordFile, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line)) : [])
const probe = (...args) => spawnSync(x11Probe, args, { env: profile.env, encoding: "utf8" }).stdout.trim()
// Waits without a driver: a state of the app or of its files.
async function waitFor(predicate, what, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs
  let last
  while (Date.now() < end) {
    last = await predicate()
    if (last) return last
    await sleep(250)
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`)
}

const script = {
  main: Array.from({ length: 8 }, () => [{ text: "Here is the answer. DONE-ANSWER" }, { finish: "stop" }]),
  title: Array.from({ length: 8 }, () => [{ text: "Answering a question" }, { finish: "stop" }]),
}
const { fake, config } = await useFakeModel(fakeProvider, profile, script)

// The check's own agent server (no password: a server the user chose).
const port = await freePort()
const serverUrl = `http://127.0.0.1:${port}`
const server = spawn(join(dirname(app), "agentry-cli"), ["serve", "--hostname", "127.0.0.1", "--port", String(port)], {
  env: profile.env,
  stdio: ["ignore", "ignore", "inherit"],
})
const request = agentApi({ url: serverUrl, password: null })

const checks = new Checks()
let appProcess = null
let other = null
let appWindow = null
try {
  await waitFor(async () => (await fetch(`${serverUrl}/global/health`).then((r) => r.ok, () => false)), "the agent server")
  await waitFor(serviceOwned, "the stand-in notification service")

  // Through the driver: the check's server saved as the default, and where the sign-in page
  // shows its terms box. Then the app alone.
  const driver = new Driver(profile.env)
  const { wrapper, readStatus } = statusRecordingWrapper(profile.root, app)
  let terms
  try {
    await driver.startSignedIn(wrapper)
    const saved = await driver.invoke("set_default_server_url", { url: serverUrl })
    assert.equal(saved.error, undefined, JSON.stringify(saved))
    await driver.execute(`localStorage.removeItem("zentil_oneapi_auth")`)
    await driver.refresh()
    // measured once the Weixin code's picture is in and the page stays as it is
    let last = ""
    terms = await driver.waitFor(async () => {
      const now = await driver.execute(`const img = document.querySelector('[data-slot="wechat"] img')
        const box = document.querySelector('[data-slot="terms"]')?.getBoundingClientRect()
        return img?.complete && img.naturalWidth > 0 && box && box.width > 0 ? JSON.stringify({ x: box.left + box.width / 2, y: box.top + box.height / 2 }) : ""`)
      const settled = now !== "" && now === last
      last = now
      if (!settled) await sleep(1000)
      return settled ? JSON.parse(now) : null
    }, "the sign-in page's terms box, settled", 60000)
  } finally {
    await driver.stop()
  }
  await waitFor(() => readStatus() !== null, "the measuring run to end")
  vendor.state.requests.length = 0
  let appOutput = ""
  appProcess = spawn(app, [], { env: profile.env, stdio: ["ignore", "pipe", "pipe"] })
  for (const stream of [appProcess.stdout, appProcess.stderr]) stream.on("data", (d) => (appOutput = (appOutput + d).slice(-6000)))

  await checks.run("signed in with the real pointer: the terms box ticked, the Weixin code scanned", async () => {
    try {
      await waitFor(() => vendor.state.requests.some((r) => r.path.startsWith("/wechat-api/api/wechat/qrcode")), "the sign-in page's Weixin code")
      // the code's picture in place, as when the box was measured
      await waitFor(() => vendor.state.requests.some((r) => r.path.startsWith("/wechat-api/qr/")), "the Weixin code's picture")
      await sleep(1000)
      await xdo.clickAt(terms)
      await waitFor(() => vendor.state.requests.some((r) => /\/wechat.*login/i.test(r.path)), "the Weixin sign-in")
    } catch (e) {
      console.log("--- application output ---\n" + appOutput + "\n--- vendor requests ---\n" + vendor.state.requests.map((r) => `${r.method} ${r.path}`).join("\n"))
      throw e
    }
  })

  await checks.run("a finished answer in the background raises one desktop notification; its click opens the session", async () => {
    try {
      await waitFor(async () => probe("state", "Zentil") === "normal", "the window, managed by the window manager")
      // another window takes the focus: the app is in the background
      appWindow = xdo.appWindow()
      other = spawn(x11Probe, ["window", "Another application"], { env: profile.env, stdio: "ignore" })
      await waitFor(() => {
        const active = spawnSync("xdotool", ["getactivewindow"], { env: profile.env, encoding: "utf8" }).stdout.trim()
        return active !== "" && active !== appWindow
      }, "another window in front")

      // The page listens once it has handed the sign-in's key to the server, which also narrows
      // the enabled providers: the fake one is enabled again and the question asked again until
      // an answer is announced.
      let session = null
      let shown = null
      for (let attempt = 0; attempt < 6 && !shown; attempt++) {
        await enableFakeModel(request, config)
        session = (await request("POST", "/session", project, {})).json
        assert.ok(session?.id, "a session")
        await request("POST", `/session/${session.id}/message`, project, { parts: [{ type: "text", text: "A question" }], model: { providerID: "fake", modelID: "m" } })
        shown = await waitFor(() => notifications()[0] ?? null, "a Notify call", 20000).catch(() => null)
      }
      if (!shown) {
        let records = "none"
        try {
          records = JSON.parse(readFileSync(join(profile.env.XDG_DATA_HOME, "ai.zentil.desktop", "agentry.global.dat"), "utf8")).notification
        } catch {}
        assert.fail(`no notification; the page's records: ${records}; vendor calls: ${vendor.state.requests.map((r) => r.path).join(" ")}`)
      }
      // Nothing else arrives for the same answer (the engine's own path stays out).
      await sleep(3000)
      assert.equal(notifications().length, 1, JSON.stringify(notifications()))
      assert.equal(shown.summary, "Response ready")
      const title = (await request("GET", `/session/${session.id}`, project)).json?.title
      assert.ok([session.id, title].includes(shown.body), `the body names the session: ${shown.body}`)
      assert.equal(shown.app_name, "Zentil")
      assert.equal(shown.desktop_entry, "ai.zentil.desktop")
      assert.ok(shown.actions.includes("default"), JSON.stringify(shown.actions))
      assert.match(shown.app_icon, /^file:\/\/.*\/resources\/icon\.png$/)
      assert.ok(existsSync(fileURLToPath(shown.app_icon)), `the icon file ${shown.app_icon}`)

      const clicked = gdbus("--dest", "org.freedesktop.Notifications", "--object-path", "/org/freedesktop/Notifications",
        "--method", "ai.zentil.test.Notifications.Click", String(shown.id), "default")
      assert.equal(clicked.status, 0, clicked.stderr)
      await waitFor(
        () => spawnSync("xdotool", ["getactivewindow"], { env: profile.env, encoding: "utf8" }).stdout.trim() === appWindow,
        "the app's window brought to the front",
      )

      // The session page marks the session's records seen: the page went there. Closing the
      // window writes the page's stores.
      await sleep(3000)
      probe("close", "Zentil")
      await waitFor(() => appProcess.exitCode !== null, "the app to end")
      const store = JSON.parse(readFileSync(join(profile.env.XDG_DATA_HOME, "ai.zentil.desktop", "agentry.global.dat"), "utf8"))
      const raw = store.notification
      const list = (typeof raw === "string" ? JSON.parse(raw) : raw)?.list ?? []
      const record = list.find((r) => r.session === session.id)
      assert.ok(record, `the answer's record: ${JSON.stringify(list)}`)
      assert.equal(record.viewed, true, "the clicked session was opened")
    } catch (e) {
      console.log("--- application output ---\n" + appOutput)
      throw e
    }
  })
} catch (e) {
  await checks.fail("set-up", e)
} finally {
  if (appProcess && appProcess.exitCode === null) appProcess.kill("SIGTERM")
  other?.kill()
  server.kill("SIGTERM")
  vendor.server.close()
  fake.stop()
  notifier.kill()
  await sleep(500)
  await profile.cleanup()
  windowManager.kill()
}

process.exit(checks.exitCode())
