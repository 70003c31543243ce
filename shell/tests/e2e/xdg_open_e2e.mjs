// The installed desktop entry owns zentil:// links: the build is installed with `cmake --install`
// into a temporary prefix, its entry registered for a test HOME (XDG_DATA_HOME and
// update-desktop-database), the installed app started; `xdg-open 'zentil://open-project?…'` then
// reaches the running app through the entry's `Exec=zentil %u` and the project opens.
//   node xdg_open_e2e.mjs <zentil> <build folder>
// Exits 77 (skipped) without a display, WebKitWebDriver, xdg-open, update-desktop-database or the
// agent server beside the app.
import { spawnSync } from "node:child_process"
import { copyFileSync, mkdirSync, readFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, isolatedProfile, realWindowArgs } from "./harness.mjs"

const {
  args: [buildDir],
} = realWindowArgs("xdg_open_e2e.mjs", { tools: ["xdg-open", "update-desktop-database"], usage: ["<build folder>"] })

const ID = "ai.zentil.desktop"
const profile = isolatedProfile()
const checks = new Checks()
const env = profile.env
// xdg-open's own lookup, as on a desktop without a desktop environment of its own
for (const k of ["XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER"]) delete env[k]
const prefix = join(profile.root, "prefix")
env.PATH = `${join(prefix, "bin")}:${env.PATH}`
env.XDG_DATA_DIRS = "/usr/share"
const run = (command, args) => {
  const r = spawnSync(command, args, { env, encoding: "utf8", timeout: 120000 })
  if (r.status !== 0) throw new Error(`${command} ${args.join(" ")}: ${r.status} ${r.stdout}\n${r.stderr}`)
  return r.stdout
}

let driver
try {
  run("cmake", ["--install", buildDir, "--prefix", prefix])
  const appdir = /^ZENTIL_INSTALL_APPDIR:\w+=(.*)$/m.exec(readFileSync(join(buildDir, "CMakeCache.txt"), "utf8"))?.[1] || "lib/zentil"
  const applications = join(env.XDG_DATA_HOME, "applications")
  mkdirSync(applications, { recursive: true })
  copyFileSync(join(prefix, "share/applications", `${ID}.desktop`), join(applications, `${ID}.desktop`))
  run("update-desktop-database", [applications])
  assert.equal(run("xdg-mime", ["query", "default", "x-scheme-handler/zentil"]).trim(), `${ID}.desktop`)

  driver = new Driver(env)
  await driver.start()
  await driver.newSession(join(prefix, appdir, "zentil"))
  await driver.signInToMainView()

  await checks.run("xdg-open of a zentil:// link opens the project in the running app", async () => {
    const directory = join(profile.root, "home", "report ä")
    mkdirSync(directory, { recursive: true })
    const link = `zentil://open-project?directory=${encodeURIComponent(directory)}`
    // a folder confirmed before opens without the safety notice (frame_e2e.mjs covers the notice)
    await driver.execute(`localStorage.setItem("zentil_safety_confirmed_dirs", JSON.stringify([arguments[0]]))`, [directory])
    run("xdg-open", [link])
    const opened = await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-component="project"]')?.getAttribute("data-directory") ?? null`),
      "the project view",
      60000,
    )
    assert.equal(opened, directory)
    assert.equal(await driver.execute("return location.pathname"), "/" + Buffer.from(directory).toString("base64url") + "/session")
  })
} catch (e) {
  await checks.fail("set-up", e)
  if (driver) console.log(driver.output.slice(-3000))
} finally {
  if (driver) await driver.stop()
  await profile.cleanup()
}
process.exit(checks.exitCode())
