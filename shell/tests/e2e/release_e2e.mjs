// A release cut by `scripts/package.sh release`, taken by a running install: version N+1 of this
// tree is packaged and signed with the build's development key, its folder served on loopback;
// version N, installed with `cmake --install` into a folder the user owns, is offered N+1, accepts
// it and relaunches as N+1 (a new WebDriver session reports the version). With zentil_x11_probe
// it also reports when the relaunched window first shows the page (its first paint on screen).
//   node release_e2e.mjs <zentil> <secret key> <build folder> [zentil_x11_probe]
// The release build is a second build of the whole tree, so the check runs only when asked for:
// with ZENTIL_E2E_RELEASE=1 (building in <build>/release-e2e) or with ZENTIL_RELEASE_BUILD_DIR
// naming the folder to build it in.
// Exits 77 (skipped) without a display, WebKitWebDriver, xdotool, the agent server or the key.
import { spawnSync } from "node:child_process"
import { existsSync, readFileSync, readdirSync, readlinkSync } from "node:fs"
import { createServer } from "node:http"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, freePort, isolatedProfile, realWindowArgs, screenshots, sleep } from "./harness.mjs"

const {
  app,
  args: [secretKey, buildDir, probe],
} = realWindowArgs("release_e2e.mjs", { usage: ["<secret key>", "<build folder>", "[zentil_x11_probe]"] })
if (!process.env.ZENTIL_E2E_RELEASE && !process.env.ZENTIL_RELEASE_BUILD_DIR) {
  console.log("SKIP: set ZENTIL_E2E_RELEASE=1 to build and check a release")
  process.exit(77)
}
if (!existsSync(secretKey)) {
  console.log("SKIP: no development update key")
  process.exit(77)
}
const root = new URL("../../..", import.meta.url).pathname
const run = (command, args, options = {}) => {
  const r = spawnSync(command, args, { encoding: "utf8", ...options })
  if (r.status !== 0) throw new Error(`${command} ${args.join(" ")}: ${r.stdout}\n${r.stderr}`)
  return r.stdout
}

const profile = isolatedProfile()
const checks = new Checks()
const cacheValue = (name) => new RegExp(`^${name}:\\w+=(.*)$`, "m").exec(readFileSync(join(buildDir, "CMakeCache.txt"), "utf8"))?.[1]
const current = cacheValue("ZENTIL_VERSION")
const [major, minor, patch] = current.split(".").map(Number)
const next = `${major}.${minor}.${patch + 1}`
const prefix = join(profile.root, "Zentil")
const exe = join(prefix, cacheValue("ZENTIL_INSTALL_APPDIR") || "lib/zentil", "zentil")

function zentilPids() {
  return readdirSync("/proc")
    .filter((e) => /^\d+$/.test(e))
    .filter((e) => {
      try {
        return readlinkSync(`/proc/${e}/exe`) === exe
      } catch {
        return false
      }
    })
    .map(Number)
}

let driver
let server
try {
  const port = await freePort()
  const started = Date.now()
  // The release: the same tree configured as the next version, in a folder of the build (its
  // compiler cache makes it quick after the first time).
  const out = run(join(root, "scripts/package.sh"), ["release", next, secretKey], {
    env: {
      ...process.env,
      ZENTIL_RELEASE_BUILD_DIR: process.env.ZENTIL_RELEASE_BUILD_DIR || join(buildDir, "release-e2e"),
      ZENTIL_RELEASE_OUT: join(buildDir, "release-e2e-out"),
      ZENTIL_RELEASE_BUILD_TYPE: process.env.ZENTIL_RELEASE_BUILD_TYPE || cacheValue("CMAKE_BUILD_TYPE") || "Release",
      ZENTIL_RELEASE_URL: `http://127.0.0.1:${port}/`,
      ZENTIL_RELEASE_NOTES: "Cut by scripts/package.sh",
    },
  })
  console.log(`     packaged ${next} in ${((Date.now() - started) / 1000).toFixed(0)} s: ${out.trim().split("\n").slice(-2).join(", ")}`)
  const folder = join(buildDir, "release-e2e-out", next)
  const manifest = JSON.parse(readFileSync(join(folder, "latest.json"), "utf8"))
  assert.equal(manifest.version, next)
  server = createServer((req, res) => {
    const file = join(folder, decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, ""))
    if (!file.startsWith(folder + "/") || !existsSync(file)) return res.writeHead(404).end()
    res.writeHead(200, { "content-length": readFileSync(file).length }).end(readFileSync(file))
  })
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve))

  // Version N installed into a folder of the user's own.
  run("cmake", ["--install", buildDir, "--prefix", prefix, "--strip"])
  profile.env.ZENTIL_UPDATER_ENDPOINTS = `http://127.0.0.1:${port}/latest.json`
  driver = new Driver(profile.env)
  await driver.start()
  await driver.newSession(exe)
  await driver.signInToMainView()
  const shot = screenshots(driver, "release")

  await checks.run(`version ${current} takes the packaged ${next} and relaunches as it`, async () => {
    const offer = await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-action="install"]') ? document.body.innerText : null`),
      "the update offer",
      60000,
    )
    assert.match(offer, new RegExp(`${next.replaceAll(".", "\\.")}[^]*${current.replaceAll(".", "\\.")}`))
    await shot("offer")
    const before = zentilPids()
    const outputBefore = driver.output.length
    const accepted = Date.now()
    await driver.execute(`const b = document.querySelector('[data-action="install"]');
      for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click"])
        b.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 }))`)
    const pid = await driver.waitFor(() => zentilPids().find((p) => !before.includes(p)), "the relaunched process", 120000)
    const relaunched = Date.now()
    // Watched side by side, each time taken when first seen: the new version's window on the
    // screen, its agent server's ready line and the page's first paint on screen (the window goes
    // from a blank fill to the page's many colours).
    const seen = {}
    let window
    const deadline = Date.now() + 60000
    while (!(seen.shown && seen.ready && (seen.painted || !probe)) && Date.now() < deadline) {
      if (!seen.ready && /Server ready after/.test(driver.output.slice(outputBefore))) seen.ready = Date.now()
      if (!seen.shown) {
        const r = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { env: profile.env, encoding: "utf8" })
        window = r.stdout.trim().split("\n")[0]
        if (window) seen.shown = Date.now()
      }
      if (probe && seen.shown && !seen.painted) {
        const r = spawnSync(probe, ["colours", window], { env: profile.env, encoding: "utf8" })
        if (r.status === 0 && Number(r.stdout) >= 32) seen.painted = Date.now()
      }
      await sleep(50)
    }
    assert.ok(seen.shown, "the relaunched window did not show")
    assert.ok(seen.ready, "the relaunched app's agent server did not get ready")
    assert.ok(seen.painted || !probe, "the relaunched window did not show the page")
    const { shown, ready, painted } = seen
    await driver.stop()
    for (const p of zentilPids()) process.kill(p, "SIGTERM")
    await driver.waitFor(() => zentilPids().length === 0, "the relaunched app to end", 20000)
    driver = new Driver(profile.env)
    await driver.start()
    await driver.newSession(exe)
    await driver.waitFor(() => driver.execute("return document.readyState === 'complete' && !!window.__ZENTIL_IPC__"), "the page")
    const version = await driver.invoke("plugin:app|version")
    assert.equal(version.value, next, JSON.stringify(version))
    const paint = painted ? `, → first paint ${painted - accepted} ms` : ""
    return `accept → relaunch ${relaunched - accepted} ms, → window shown ${shown - accepted} ms${paint}, → agent server ready ${ready - accepted} ms`
  })
} catch (e) {
  await checks.fail("set-up", e)
  if (driver) console.log(driver.output.slice(-3000))
} finally {
  if (driver) await driver.stop()
  for (const p of zentilPids()) process.kill(p, "SIGTERM")
  server?.close()
  await profile.cleanup()
}
process.exit(checks.exitCode())
