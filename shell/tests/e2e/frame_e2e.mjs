// The project frame in the real window on the real agent server, typed and clicked through
// xdotool on the test display: two folders open side by side in the sidebar, switching between
// them, renaming a session in place and archiving it; then a new workspace on a git folder that
// shows pending, then ready; then zentil:// links of a second start, which open a new folder only
// through the safety notice (declined with Escape, then confirmed with its button).
//   node frame_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, WebKitWebDriver, xdotool or the agent server beside the app.
import { spawnSync } from "node:child_process"
import { existsSync, mkdirSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, agentApi, base64url as b64, click as clickWith, isolatedProfile, realWindowArgs, runSecondStart, screenshots, sleep, statusRecordingWrapper, xdotool } from "./harness.mjs"

const { app } = realWindowArgs("frame_e2e.mjs")

const profile = isolatedProfile()
const { wrapper, readStatus } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const checks = new Checks({ onFail: (name) => shot(`failed-${name}`) })
const check = (name, body) => checks.run(name, body)

const shot = screenshots(driver, "frame")
// Clicks the middle of the element matching `selector` with the real pointer.
const click = (selector, options) => clickWith(driver, xdo, selector, options)
// Keys go to the window under the pointer (no window manager: focus follows the pointer);
// events sent to a window id are synthetic and the web view ignores them.
const key = (...keys) => xdo.run("key", "--clearmodifiers", ...keys)
const type = (text) => xdo.run("type", "--delay", "30", text)
const pathname = () => driver.execute("return location.pathname")

let request = null
const api = (method, path, directory, body) => request(method, path, directory, body)

const one = join(profile.root, "folders", "research-one")
const two = join(profile.root, "folders", "reports-two")
const repo = join(profile.root, "folders", "git-repo")
for (const dir of [one, two, repo]) mkdirSync(dir, { recursive: true })

try {
  await driver.startSignedIn(wrapper)
  request = agentApi(await driver.agentServer())
  await driver.waitFor(() => xdo.appWindow(), "the window")
  // Folders chosen in the native picker would already be acknowledged on a later start.
  await driver.execute(`localStorage.setItem("zentil_safety_confirmed_dirs", JSON.stringify(arguments[0]))`, [[one, two, repo]])

  const s1 = await api("POST", "/session", one, { title: "First findings" })
  const s2 = await api("POST", "/session", one, { title: "Second draft" })
  const s3 = await api("POST", "/session", two, { title: "Quarter numbers" })
  assert.equal(s1.status, 200, s1.text)
  assert.equal(s3.status, 200, s3.text)

  await check("two folders opened show side by side in the sidebar", async () => {
    await driver.execute(
      `const open = (d) => { history.pushState(null, "", "/" + d); dispatchEvent(new PopStateEvent("popstate")) }
       open(arguments[0]); setTimeout(() => open(arguments[1]), 500)`,
      [b64(one), b64(two)],
    )
    await driver.waitFor(
      () => driver.execute(`return document.querySelectorAll('[data-slot="rail-project"]').length === 2`),
      "both folders in the project rail",
      30000,
    )
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="sidebar"] [data-session="${s3.json.id}"]')`), "the second folder's session", 30000)
  })

  await check("a click on the other folder switches to it and lists its sessions", async () => {
    await click(`[data-slot="rail-project"][data-worktree="${one}"]`)
    await driver.waitFor(async () => (await pathname()).startsWith("/" + b64(one)), "the first folder's route")
    await driver.waitFor(
      () => driver.execute(`return ["${s1.json.id}", "${s2.json.id}"].every((id) => document.querySelector('[data-component="sidebar"] [data-session="' + id + '"]'))`),
      "the first folder's sessions",
      30000,
    )
  })

  await check("a double click renames a session in place; the server keeps the new title", async () => {
    // the pointer's double click does not reach the web view under Xvfb: a faithful script event
    await click(`[data-session="${s1.json.id}"] [data-slot="session-title"]`)
    // the list is drawn again once the opened session has loaded
    await sleep(1500)
    await driver.waitFor(
      () =>
        driver.execute(
          `const el = document.querySelector(arguments[0]); if (!el) return false
           el.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 })); return true`,
          [`[data-session="${s1.json.id}"] [data-slot="session-title"]`],
        ),
      "the session's title",
    )
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-slot="inline-editor"]')`), "the inline editor")
    await driver.waitFor(() => driver.execute(`return document.activeElement?.dataset?.slot === "inline-editor"`), "the editor focused")
    key("ctrl+a")
    type("Renamed in the window")
    key("Return")
    await driver.waitFor(async () => (await api("GET", `/session/${s1.json.id}`, one)).json?.title === "Renamed in the window", "the new title on the server")
    await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-session="${s1.json.id}"] [data-slot="session-title"]')?.textContent`),
      "the new title in the sidebar",
    )
  })

  await check("archiving the open session moves to its neighbour and hides it", async () => {
    await click(`[data-session="${s2.json.id}"] [data-slot="session-title"]`)
    await driver.waitFor(async () => (await pathname()).endsWith(`/session/${s2.json.id}`), "the session open")
    await sleep(1500)
    // the command's key, as the page's key handler receives it; sent again only while the session
    // is still the open one and not archived (the page may still be settling after the click)
    const archived = async () => !!(await api("GET", `/session/${s2.json.id}`, one)).json?.time?.archived
    await driver.waitFor(async () => {
      if ((await pathname()).endsWith(`/session/${s2.json.id}`) && !(await archived()))
        await driver.execute(
          `document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }))`,
        )
      await sleep(1000)
      return archived()
    }, "archived on the server", 30000)
    await driver.waitFor(() => driver.execute(`return !document.querySelector('[data-component="sidebar"] [data-session="${s2.json.id}"]')`), "the session gone from the sidebar")
    // the page moves to the neighbour once the archive is answered, maybe after the list dropped it
    const shown = await driver.waitFor(() => pathname().then((p) => (p.includes("/session/") && !p.endsWith(`/session/${s2.json.id}`) ? p : null)), "the page to move on").catch(async () => pathname())
    assert.ok(shown.endsWith(`/session/${s1.json.id}`), `the neighbour is shown (the page is on ${shown})`)
  })

  // Workspaces on a git folder.
  const git = (...args) => spawnSync("git", ["-C", repo, ...args], { encoding: "utf8" })
  git("init", "-q", "-b", "main")
  writeFileSync(join(repo, "README.md"), "# repo\n")
  git("-c", "user.email=e2e@example.com", "-c", "user.name=e2e", "add", ".")
  git("-c", "user.email=e2e@example.com", "-c", "user.name=e2e", "commit", "-q", "-m", "start")
  await check("workspaces on a git folder: a new one shows pending, then ready", async () => {
    await driver.pushRoute("/" + b64(repo))
    await click('[data-slot="project-menu"]')
    await click('[data-action="toggle-workspaces"]')
    await click('[data-action="new-workspace"]')
    const created = await driver.waitFor(
      () => driver.execute(`const el = document.querySelector('[data-component="workspace"]:not([data-root])'); return el ? el.dataset.directory : null`),
      "the new workspace in the list",
      30000,
    )
    await driver.waitFor(
      () => driver.execute(`const el = document.querySelector('[data-component="workspace"][data-directory="' + arguments[0] + '"]'); return el && !el.hasAttribute("data-busy")`, [created]),
      "the workspace ready",
      120000,
    )
    assert.ok(existsSync(created), `the worktree exists at ${created}`)
    return created
  })

  // A zentil:// link of a second start goes the way a click does: a folder never confirmed shows
  // the safety notice first; Escape leaves it unopened, the notice's button opens it.
  const linked = join(profile.root, "folders", "linked ä&b")
  mkdirSync(linked, { recursive: true })
  const link = (directory) => `zentil://open-project?directory=${encodeURIComponent(directory)}`
  const notice = () => driver.execute(`return !!document.querySelector('[data-component="safety-notice"]')`)
  const railHas = (directory) =>
    driver.execute(`return [...document.querySelectorAll('[data-slot="rail-project"]')].some((el) => el.dataset.worktree === arguments[0])`, [directory])
  const sendLink = async (directory) => {
    const second = await runSecondStart(app, profile.env, [link(directory)])
    assert.equal(second.code, 0, second.output)
  }
  await check("a link to a new folder shows the safety notice; Escape leaves the folder unopened", async () => {
    const before = await pathname()
    await sendLink(linked)
    await driver.waitFor(notice, "the safety notice")
    await shot("link-safety-notice")
    // the pointer on the notice's text, so the key goes to the window
    await click('[data-component="safety-notice"] h2')
    await driver.waitFor(async () => {
      if (await notice()) key("Escape")
      await sleep(500)
      return !(await notice())
    }, "the notice gone after Escape")
    await sleep(500)
    assert.equal(await pathname(), before)
    assert.equal(await railHas(linked), false, "the folder is not opened")
    assert.equal(await driver.execute(`return (localStorage.getItem("zentil_safety_confirmed_dirs") ?? "").includes(arguments[0])`, [linked]), false)
  })

  await check("the same link again: the notice's button opens the folder and goes to it", async () => {
    await sendLink(linked)
    await driver.waitFor(notice, "the safety notice again")
    await click('[data-action="safety-confirm"]')
    await driver.waitFor(async () => (await pathname()) === `/${b64(linked)}/session`, "the linked folder's page")
    await driver.waitFor(() => railHas(linked), "the linked folder in the project rail")
    assert.equal(await notice(), false)
    await shot("link-opened")
  })

  await check("a link to a confirmed folder opens it at once", async () => {
    await sendLink(two)
    await driver.waitFor(async () => (await pathname()).startsWith(`/${b64(two)}`), "the confirmed folder's page")
    assert.equal(await notice(), false, "no notice for a confirmed folder")
  })

  await shot("end")
} catch (e) {
  await checks.fail("start", e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-4000))
} finally {
  await driver.stop()
  await driver.waitFor(async () => readStatus() !== null, "the app to end", 15000).catch(() => {})
  await profile.cleanup()
}
process.exit(checks.exitCode())
