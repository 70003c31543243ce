// End-to-end checks of the real application under a display, driven through WebKitWebDriver.
//   node app_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display or without WebKitWebDriver.
import { spawnSync } from "node:child_process"
import { createServer } from "node:http"
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs"
import { dirname, join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, isolatedProfile, realWindowArgs, runSecondStart as secondStart, sleep, startWindowManager, statusRecordingWrapper } from "./harness.mjs"

const {
  app,
  args: [x11Probe],
} = realWindowArgs("app_e2e.mjs", { tools: [], agent: false, usage: ["[zentil_x11_probe]"] })

// Minimize and restore need a window manager in the test display.
const windowManager = await startWindowManager()
const probe = (...args) => spawnSync(x11Probe, args, { encoding: "utf8" }).stdout.trim()

const checks = new Checks()
const check = (name, body) => checks.run(name, body)
const runSecondStart = (env, args) => secondStart(app, env, args)

// Without the sidecar beside the app, every start ends its start-up task with the error box, which
// holds the app open until someone closes it, as a user would.
const haveSidecar = existsSync(join(dirname(app), "agentry-cli"))
async function dismissStartupErrorBox() {
  if (haveSidecar || !x11Probe) return
  await driver.waitFor(async () => probe("count", "Zentil Error") === "1", "the error box")
  spawnSync(x11Probe, ["close", "Zentil Error"])
  await driver.waitFor(async () => probe("count", "Zentil Error") === "0", "the error box to close")
}

const profile = isolatedProfile()

// A loopback update server: it offers 9.9.9 with a package whose signature is not the app's key.
const updateServer = createServer((request, response) => {
  const port = updateServer.address().port
  if (request.url === "/latest.json") {
    const signature = Buffer.from("untrusted comment: x\nRWQAAAAAAAAAAA==\ntrusted comment: x\nAAAA\n").toString("base64")
    response.writeHead(200, { "Content-Type": "application/json" })
    response.end(JSON.stringify({ version: "9.9.9", notes: "E2E notes", pub_date: "2026-12-01T10:00:00Z",
      platforms: { [`linux-${process.arch === "x64" ? "x86_64" : "aarch64"}`]: { url: `http://127.0.0.1:${port}/zentil.tar.gz`, signature } } }))
  } else {
    response.writeHead(200, { "Content-Type": "application/gzip" })
    response.end(Buffer.alloc(4096, 7))
  }
})
await new Promise((resolve) => updateServer.listen(0, "127.0.0.1", resolve))
profile.env.ZENTIL_UPDATER_ENDPOINTS = `http://127.0.0.1:9/latest.json,http://127.0.0.1:${updateServer.address().port}/latest.json`
const { wrapper, readStatus, clearStatus } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const invoke = (command, args) => driver.invoke(command, args)

try {
  await check("without a display the app ends with status 101 and says why", async () => {
    const env = { ...profile.env }
    delete env.DISPLAY
    delete env.WAYLAND_DISPLAY
    const run = spawnSync(app, [], { env, encoding: "utf8", timeout: 30000 })
    assert.equal(run.status, 101, run.stderr)
    assert.match(run.stderr, /^Zentil panic: running the application failed: cannot open a display at \S+:\d+:\d+$/m)
  })

  await driver.start()
  await driver.newSession(wrapper)

  await check("the page is served from the embedded assets", async () => {
    assert.equal(await driver.url(), "zentil-ui://localhost/")
    const page = await driver.waitFor(
      () =>
        driver.execute(`const root = document.getElementById("root");
          return root && root.children.length > 0 ? { origin: location.origin, scripts: [...document.scripts].map((s) => s.src) } : null`),
      "the page to render",
    )
    assert.equal(page.origin, "zentil-ui://localhost")
    const script = page.scripts.find((s) => s.includes("/assets/"))
    assert.ok(script, "the page loads its bundle from /assets/")
    const served = await driver.executeAsync(
      `const [url, done] = arguments;
       Promise.all([fetch(url), fetch("/index.html"), fetch("/a/client/route?x=1")])
         .then(async ([js, index, route]) => done({ jsType: js.headers.get("content-type"), jsStatus: js.status,
           index: await index.text(), route: await route.text(), indexType: index.headers.get("content-type") }))
         .catch((e) => done({ error: String(e) }))`,
      [script],
    )
    assert.equal(served.error, undefined)
    assert.equal(served.jsStatus, 200)
    assert.match(String(served.jsType), /^text\/javascript/)
    assert.match(String(served.indexType), /^text\/html/)
    assert.match(served.index, /id="root"/)
    assert.equal(served.route, served.index, "a client route is answered with the page shell")
  })

  await check("window.__ZENTIL__.updaterEnabled is true, also after a reload", async () => {
    assert.deepEqual(await driver.execute("return window.__ZENTIL__"), { updaterEnabled: true })
    await driver.refresh()
    await driver.waitFor(() => driver.execute("return document.readyState === 'complete'"), "the reload")
    assert.deepEqual(await driver.execute("return window.__ZENTIL__"), { updaterEnabled: true })
  })

  await check("the bridge answers commands after a reload, with values and error texts", async () => {
    assert.deepEqual(await invoke("kill_sidecar"), { value: null })
    assert.deepEqual(await invoke("no_such_command"), { error: "Command no_such_command not found" })
    const frame = await driver.executeAsync(
      `const done = arguments[0];
       const f = document.createElement("iframe");
       f.srcdoc = "<script>window.parent.postMessage(typeof window.__ZENTIL_IPC__, '*')<\\/script>";
       window.addEventListener("message", (e) => done(e.data), { once: true });
       document.body.appendChild(f)`,
    )
    assert.equal(frame, "undefined", "embedded frames get no bridge")
  })

  await check("ensure_server_ready resolves with the agent server or names the start-up failure", async () => {
    const ready = await invoke("ensure_server_ready")
    if (haveSidecar) {
      assert.equal(ready.error, undefined, JSON.stringify(ready))
      assert.match(ready.value.url, /^http:\/\/127\.0\.0\.1:\d+$/)
    } else {
      assert.equal(typeof ready.error, "string", JSON.stringify(ready))
      assert.match(ready.error, /^(Failed to spawn Zentil Server|Failed to get server status)/)
      await dismissStartupErrorBox()
    }
  })

  await check("each native command answers by name with a value or its own error", async () => {
    const calls = {
      kill_sidecar: {}, install_cli: {}, ensure_server_ready: {}, get_default_server_url: {},
      set_default_server_url: { url: null }, update_provider_auth: { providerId: "e2e", apiKey: "k" },
      setup_zentil_provider: { apiKey: "k", baseUrl: "http://127.0.0.1:9" }, clear_zentil_auth: {},
      parse_markdown_command: { markdown: "# Hi" }, check_python_status: {}, setup_python_env: {},
      install_python_packages: { packages: [] }, get_python_path: {}, cancel_python_setup: {},
      start_im_gateway: { platform: "feishu" }, stop_im_gateway: { platform: "feishu" }, stop_all_im_gateways: {},
      unbind_im_gateway: { platform: "feishu" }, get_im_status: {}, get_im_config: {},
      set_im_config: { config: "{}" }, test_im_gateway: { platform: "feishu" }, get_weixin_login_status: {},
      copy_demo_workspace: {}, check_demo_exists: {}, preinstall_skills: {},
    }
    // the page's bindings are generated from the app's command list: the table covers all of it
    const bindings = readFileSync(new URL("../../../web/src/bridge/commands.ts", import.meta.url), "utf8")
    const registered = [...bindings.matchAll(/\binvoke<.*?>\("([a-z_]+)"/g)].map((m) => m[1])
    assert.ok(registered.length > 0, "no commands found in the page's bindings")
    assert.deepEqual(Object.keys(calls).sort(), registered.sort())
    for (const [name, args] of Object.entries(calls)) {
      const answer = await invoke(name, args)
      assert.ok("value" in answer || typeof answer.error === "string", `${name}: ${JSON.stringify(answer)}`)
      if (answer.error !== undefined) {
        assert.doesNotMatch(answer.error, /not found$|is not available yet$|^invalid args/, `${name}: ${answer.error}`)
      }
    }
    const markdown = await invoke("parse_markdown_command", { markdown: "# Hi" })
    assert.match(markdown.value, /<h1[^>]*>Hi<\/h1>/)
  })

  await check("framework commands pass the grant; a refused one is refused", async () => {
    assert.deepEqual(await invoke("plugin:os|platform"), { value: "linux" })
    assert.deepEqual(await invoke("plugin:window|is_focused", { label: "main" }).then((a) => typeof a.value), "boolean")
    assert.deepEqual(await invoke("plugin:tray|new", {}), { error: "not supported on this platform" })
    const refused = await invoke("plugin:shell|open", { path: "file:///etc/passwd" })
    assert.equal(refused.error, "Not allowed to open path file:///etc/passwd")
    const unknown = await invoke("plugin:window|set_title", { label: "main", value: "x" })
    assert.match(unknown.error, /not allowed/i)
  })

  await check("set_size then inner_size gives the new size; the main window has no decorations", async () => {
    assert.deepEqual(await invoke("plugin:window|is_decorated", { label: "main" }), { value: false })
    if ((await invoke("plugin:window|is_maximized", { label: "main" })).value) {
      await invoke("plugin:window|toggle_maximize", { label: "main" })
      await driver.waitFor(async () => (await invoke("plugin:window|is_maximized", { label: "main" })).value === false, "unmaximize")
    }
    const scale = (await invoke("plugin:window|scale_factor", { label: "main" })).value
    for (const [width, height] of [[900, 640], [1000, 700]]) {
      const set = await invoke("plugin:window|set_size", { label: "main", value: { Logical: { width, height } } })
      assert.deepEqual(set, { value: null })
      const expected = { width: Math.round(width * scale), height: Math.round(height * scale) }
      const size = await driver.waitFor(async () => {
        const answer = await invoke("plugin:window|inner_size", { label: "main" })
        return answer.value?.width === expected.width && answer.value?.height === expected.height ? answer.value : null
      }, `the size ${width}x${height}`)
      assert.deepEqual(size, expected)
      if (x11Probe) {
        await driver.waitFor(async () => probe("size", "Zentil") === `${expected.width}x${expected.height}`, "the X window's size")
      }
    }
    const bad = await invoke("plugin:window|set_size", { label: "main", value: { Logical: { width: -5, height: 10 } } })
    assert.match(bad.error, /expected a size with a positive width and height/)
  })

  await check("the updater offers the loopback server's version and refuses its badly signed package", async () => {
    const found = await invoke("plugin:updater|check")
    assert.equal(found.error, undefined, JSON.stringify(found))
    assert.equal(found.value.version, "9.9.9")
    assert.equal(found.value.currentVersion, "0.1.24")
    assert.equal(found.value.body, "E2E notes")
    const refused = await invoke("plugin:updater|download_and_install", { rid: found.value.rid })
    assert.match(refused.error, /^the update was refused: /)
    assert.ok(existsSync(app), "the installed app is untouched")
  })

  await check("a picker dialog opens and closing it answers null", async () => {
    await driver.execute(`window.__e2ePick = "pending";
      window.__ZENTIL_IPC__.invoke("plugin:dialog|open", { options: { title: "E2E pick" } })
        .then((v) => (window.__e2ePick = { value: v }), (e) => (window.__e2ePick = { error: String(e) }))`)
    await driver.waitFor(async () => probe("count", "E2E pick") === "1", "the picker window")
    spawnSync(x11Probe, ["close", "E2E pick"])
    const answer = await driver.waitFor(
      () => driver.execute(`return window.__e2ePick === "pending" ? null : window.__e2ePick`),
      "the picker's answer",
    )
    assert.deepEqual(answer, { value: null })
  })

  await check("a store value is written to disk and read back", async () => {
    const rid = await invoke("plugin:store|load", { path: "e2e.json", options: {} })
    assert.equal(typeof rid.value, "number", JSON.stringify(rid))
    assert.deepEqual(await invoke("plugin:store|set", { rid: rid.value, key: "kept", value: { n: 1 } }), { value: null })
    assert.deepEqual(await invoke("plugin:store|save", { rid: rid.value }), { value: null })
    const file = join(profile.env.XDG_DATA_HOME, "ai.zentil.desktop", "e2e.json")
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), { kept: { n: 1 } })
  })

  await check("a second start hands over its link, exits 0 and leaves one window", async () => {
    await driver.execute(`window.__e2eLinks = [];
      window.__ZENTIL_IPC__.listen("deep-link://new-url", (message) => window.__e2eLinks.push(message))`)
    const link = "zentil://open-project?directory=%2Ftmp%2Fproject"
    const second = await runSecondStart(profile.env, [link])
    assert.equal(second.code, 0, second.output)
    const links = await driver.waitFor(
      () => driver.execute("return window.__e2eLinks.length ? window.__e2eLinks : null"),
      "the deep-link event",
    )
    assert.equal(links.length, 1)
    assert.equal(links[0].event, "deep-link://new-url")
    assert.equal(typeof links[0].id, "number")
    assert.deepEqual(links[0].payload, [link])
    const other = await runSecondStart(profile.env, ["https://example.com/"])
    assert.equal(other.code, 0, other.output)
    await sleep(500)
    assert.equal(await driver.execute("return window.__e2eLinks.length"), 1, "only links of the zentil scheme")
    assert.equal((await driver.handles()).length, 1)
    assert.equal(probe("count", "Zentil"), "1", "one Zentil window on the display")
  })

  if (windowManager && x11Probe) {
    await check("a second start restores the minimized main window", async () => {
      spawnSync(x11Probe, ["iconify", "Zentil"])
      await driver.waitFor(async () => probe("state", "Zentil") === "iconic", "the window to be minimized")
      const second = await runSecondStart(profile.env, [])
      assert.equal(second.code, 0, second.output)
      await driver.waitFor(async () => probe("state", "Zentil") === "normal", "the window to be restored")
      assert.equal(probe("count", "Zentil"), "1")
    })
  }

  await check("closing the window prints Received Exit, exits 0 and writes the window state", async () => {
    await driver.closeWindow().catch(() => {})
    const status = await driver.waitFor(async () => readStatus(), "the application to end", 30000)
    assert.equal(status, "0")
    assert.match(driver.output, /Received Exit\n/)
    const file = join(profile.env.XDG_DATA_HOME, "ai.zentil.desktop", ".window-state.json")
    assert.ok(existsSync(file), "the window-state file exists")
    const state = JSON.parse(readFileSync(file, "utf8"))
    assert.ok(state.main.width > 0 && state.main.height > 0, JSON.stringify(state))
    assert.equal(typeof state.main.maximized, "boolean")
  })

  const stateDir = join(profile.env.XDG_DATA_HOME, "ai.zentil.desktop")
  const stateFile = join(stateDir, ".window-state.json")
  // Ends the running app (which saves its state on the way out), then writes the state file
  // and starts the app again.
  const restartWithStateFile = async (content) => {
    if (driver.session) await driver.request("DELETE", driver.s("")).catch(() => {})
    driver.session = null
    await driver.waitFor(async () => readStatus() !== null, "the previous app to end", 30000)
    clearStatus()
    writeFileSync(stateFile, content)
    await driver.newSession(wrapper)
    await driver.waitFor(() => driver.execute("return document.readyState === 'complete'"), "the page")
    await dismissStartupErrorBox()
  }

  await check("the saved window size is restored at the next start", async () => {
    await restartWithStateFile(JSON.stringify({ main: { width: 1000, height: 700, x: 40, y: 30, maximized: false,
      visible: true, decorated: false, fullscreen: false } }))
    const size = await driver.waitFor(
      () => driver.execute("return window.innerWidth === 1000 && window.innerHeight === 700 ? [innerWidth, innerHeight] : null"),
      "the restored size",
    )
    assert.deepEqual(size, [1000, 700])
  })

  await check("a malformed window-state file is kept aside and the app starts with defaults", async () => {
    await restartWithStateFile("{ broken")
    assert.deepEqual(await driver.execute("return window.__ZENTIL__"), { updaterEnabled: true })
    const backups = readdirSync(stateDir).filter((f) => f.startsWith(".window-state.json.bak-"))
    assert.equal(backups.length, 1, readdirSync(stateDir).join(", "))
    assert.equal(readFileSync(join(stateDir, backups[0]), "utf8"), "{ broken")
    assert.match(driver.output, /\.window-state\.json could not be read/)
  })
  await check("a store value survives a restart", async () => {
    const rid = await invoke("plugin:store|load", { path: "e2e.json", options: {} })
    assert.deepEqual(await invoke("plugin:store|get", { rid: rid.value, key: "kept" }), { value: [{ n: 1 }, true] })
  })

} catch (e) {
  await checks.fail("harness", e)
} finally {
  await driver.stop()
  // The app still writes its caches while it ends.
  await driver.waitFor(async () => readStatus() !== null, "the app to end", 15000).catch(() => {})
  await profile.cleanup()
  if (windowManager) windowManager.kill()
}

if (checks.failed) console.log("--- application and driver output ---\n" + driver.output)
process.exit(checks.exitCode())
