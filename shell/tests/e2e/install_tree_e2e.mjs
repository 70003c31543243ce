// The installed tree runs: the build is installed with `cmake --install` into a temporary prefix
// and started through its `bin/zentil` link; the page loads from the installed program and the
// agent server that answers is the `agentry-cli` of the installed folder.
//   node install_tree_e2e.mjs <zentil> <build folder>
// Exits 77 (skipped) without a display, WebKitWebDriver or the agent server beside the app.
import { spawnSync } from "node:child_process"
import { readFileSync, readlinkSync, realpathSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, agentApi, isolatedProfile, realWindowArgs, sidecarPid } from "./harness.mjs"

const {
  args: [buildDir],
} = realWindowArgs("install_tree_e2e.mjs", { tools: [], usage: ["<build folder>"] })

const profile = isolatedProfile()
const checks = new Checks()
const prefix = join(profile.root, "prefix")

let driver
try {
  const r = spawnSync("cmake", ["--install", buildDir, "--prefix", prefix], { encoding: "utf8", timeout: 120000 })
  if (r.status !== 0) throw new Error(`cmake --install: ${r.status} ${r.stdout}\n${r.stderr}`)
  const appdir = /^ZENTIL_INSTALL_APPDIR:\w+=(.*)$/m.exec(readFileSync(join(buildDir, "CMakeCache.txt"), "utf8"))?.[1] || "lib/zentil"
  const installed = realpathSync(join(prefix, appdir))

  driver = new Driver(profile.env)
  await driver.start()
  await driver.newSession(join(prefix, "bin/zentil"))

  await checks.run("bin/zentil of the installed tree shows the page and starts the installed agent server", async () => {
    await driver.waitFor(() => driver.execute("return document.readyState === 'complete' && !!window.__ZENTIL_IPC__"), "the page")
    const server = await driver.invoke("ensure_server_ready")
    assert.ok(server.value?.url, JSON.stringify(server))
    const pid = await driver.waitFor(() => sidecarPid(new URL(server.value.url).port), "the agent server's process")
    assert.equal(readlinkSync(`/proc/${pid}/exe`), join(installed, "agentry-cli"))
    const health = await agentApi(server.value)("GET", "/global/health")
    assert.equal(health.status, 200, health.text)
    const version = await driver.invoke("plugin:app|version")
    assert.equal(health.json?.version, version.value, `${health.text} / ${JSON.stringify(version)}`)
  })
} catch (e) {
  await checks.fail("set-up", e)
  if (driver) console.log(driver.output.slice(-3000))
} finally {
  if (driver) await driver.stop()
  await profile.cleanup()
}
process.exit(checks.exitCode())
