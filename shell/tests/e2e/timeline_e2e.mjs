// The session timeline in the real window, against the real agent server and the scripted fake
// model provider, with the real wheel and keys: on a wide window the turn the wheel brings into
// view becomes the active message, so Ctrl+Up goes to the one before it; below 768 px two tabs,
// "Session" and the changes, switch the timeline and the review, and the timeline keeps its
// place; the monospace fonts bundled with the page load. Screenshots of both views in both
// colour schemes.
//   node timeline_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, the agent server or the fake
// provider beside the app.
import { existsSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import {
  Checks,
  Driver,
  agentApi,
  base64url,
  click,
  enableFakeModel,
  projectProfile,
  realWindowArgs,
  screenshots,
  sleep,
  statusRecordingWrapper,
  useFakeModel,
  xdotool,
} from "./harness.mjs"

const { app, fakeProvider } = realWindowArgs("timeline_e2e.mjs", { fakeProvider: true })
const { profile, project } = projectProfile({ "notes.md": "# Notes\n" })

// The first two answers far taller than the view, so each fills it on its own; the last one
// short, so at the bottom the second turn is the one at the top of the view.
const answer = (label, lines) => [...Array.from({ length: lines }, (_, i) => ({ text: `${label} line ${i + 1}.\n\n` })), { text: `END-${label}` }, { finish: "stop" }]
const script = {
  main: [
    [{ tool_call: { name: "write", arguments: { filePath: join(project, "report.md"), content: "# Report\n" }, id: "call_write" } }, { finish: "tool_calls" }],
    answer("First", 60),
    answer("Second", 60),
    answer("Third", 6),
  ],
  title: Array.from({ length: 4 }, () => [{ text: "A long talk" }, { finish: "stop" }]),
}
const { fake, config } = await useFakeModel(fakeProvider, profile, script, { permission: { edit: "allow" } })

const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "timeline")
const checks = new Checks({ onFail: (name) => shot(`failed-${name}`) })
const has = (selector) => driver.has(selector)
const exec = (body, args) => driver.execute(body, args)

const SCROLLER = '[data-slot="session-scroller"]'
const TABS = '[data-component="session-narrow-tabs"]'

async function resize(width, height = 1000) {
  await driver.invoke("plugin:window|set_size", { value: { width, height } })
  const win = xdo.appWindow()
  if (win) xdo.run("windowsize", win, String(width), String(height))
  await driver.waitFor(async () => (await exec("return window.innerWidth")) === width, `a window ${width} px wide`, 15000)
}
// The turn under the point the page probes: the scroller's centre, 100 px below its top.
const turnInView = () =>
  exec(`const s = document.querySelector(arguments[0]).getBoundingClientRect()
    return document.elementFromPoint(s.left + s.width / 2, s.top + 100)?.closest("[data-message-id]")?.dataset.messageId ?? null`, [SCROLLER])
const scrollTop = () => exec(`return Math.round(document.querySelector(arguments[0]).scrollTop)`, [SCROLLER])
// Still for a second: on a loaded machine the wheel's last notches may arrive late.
async function atRest() {
  let last = -1
  let still = 0
  await driver.waitFor(async () => {
    const top = await scrollTop()
    still = top === last ? still + 1 : 0
    last = top
    if (still < 3) await sleep(300)
    return still >= 3
  }, "the timeline at rest")
}
// Turns the real wheel up over the timeline, `notches` at a time.
async function wheelUp(notches) {
  const point = await exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 3 }`, [SCROLLER])
  const origin = xdo.windowOrigin(xdo.appWindow())
  xdo.run("mousemove", "--sync", String(Math.round(origin.x + point.x)), String(Math.round(origin.y + point.y)))
  xdo.run("click", "--repeat", String(notches), "--delay", "30", "4")
}

try {
  await driver.startSignedIn(wrapper)
  const request = agentApi(await driver.agentServer())
  const api = async (path, body) => (await request("POST", path, project, body)).json
  await enableFakeModel(request, config)
  const session = await api("/session", {})
  // three turns, one after the other; the first writes a file, so the changes have one
  for (const [text, end] of [["Write a report", "END-First"], ["Tell me more", "END-Second"], ["And more", "END-Third"]]) {
    const sent = await request("POST", `/session/${session.id}/message`, project, { parts: [{ type: "text", text }], model: { providerID: "fake", modelID: "m" } })
    assert.equal(sent.status, 200, sent.text)
    await driver.waitFor(async () => (await request("GET", `/session/${session.id}/message`, project)).text.includes(end), `the answer ending ${end}`, 30000)
  }
  assert.ok(existsSync(join(project, "report.md")), "the first turn wrote report.md")
  const sessionPath = `/${base64url(project)}/session/${session.id}`

  await resize(1600)
  await driver.openPage(sessionPath)
  await driver.waitFor(() => exec(`return document.body.innerText.includes("END-Third")`), "the last answer", 30000)
  const ids = await driver.waitFor(async () => {
    const list = await exec(`return [...document.querySelectorAll('[data-slot="turn-anchor"]')].map((a) => a.dataset.messageId)`)
    return list.length === 3 ? list : null
  }, "three turns")

  await checks.run("on a wide window the turn the wheel brings into view is the active one: Ctrl+Up goes to the one before it", async () => {
    // the session opens at its latest turn, and the wheel starts from there
    await driver.waitFor(
      () => exec(`const s = document.querySelector(arguments[0]); return s.scrollHeight - s.clientHeight - s.scrollTop <= 2`, [SCROLLER]),
      "the session opened at its latest turn",
      15000,
    )
    await atRest()
    // up until the second turn is the one in view (with the last one short, a notch or two)
    // each probe once the wheel's notches have all been taken: on a loaded machine they queue,
    // and notches sent while earlier ones were pending could carry the view past the second turn
    const seen = []
    await driver.waitFor(async () => {
      await wheelUp(4)
      await atRest()
      const turn = await turnInView()
      seen.push(`${await scrollTop()}:${ids.indexOf(turn)}`)
      return turn === ids[1]
    }, "the second turn in view", 120000).catch((e) => {
      throw new Error(`${e.message}; scroll offset:turn after each turn of the wheel ${seen.join(" ")}`)
    })
    // one notch more once at rest: the last scroll of the gesture is probed where it stays
    await atRest()
    await wheelUp(1)
    await atRest()
    await sleep(300)
    assert.equal(await turnInView(), ids[1], "the second turn left the view")
    assert.equal(await exec("return location.hash"), "", "a message was chosen before the keys")
    xdo.run("key", "--clearmodifiers", "ctrl+Up")
    // without the spy the last turn would be active and Ctrl+Up would go to the second
    await driver.waitFor(async () => (await exec("return location.hash")) === `#message-${ids[0]}`, "the first message's hash", 15000)
    await driver.waitFor(async () => (await turnInView()) === ids[0], "the first turn in view")
    await shot("wide-after-ctrl-up")
  })

  await checks.run("below 768 px the Session and changes tabs switch the timeline and the review; the timeline keeps its place", async () => {
    await resize(700)
    await driver.waitFor(() => has(TABS), "the narrow tabs")
    const labels = await exec(`return [...document.querySelectorAll(arguments[0] + ' [role="tab"]')].map((t) => [t.dataset.tab, t.getAttribute("aria-selected"), t.textContent])`, [TABS])
    assert.deepEqual(labels.map(([tab, selected]) => [tab, selected]), [["session", "true"], ["changes", "false"]])
    assert.match(labels[1][2], /1/, `the changes tab counts one file: ${labels[1][2]}`)
    // away from the latest (the first turn, where Ctrl+Up took it), so nothing follows the bottom
    await atRest()
    const top = await scrollTop()
    await click(driver, xdo, `${TABS} [data-tab="changes"]`)
    await driver.waitFor(() => has('[data-slot="narrow-changes"] [data-component="session-review"]'), "the review in the changes tab", 30000)
    // the review is what the window shows where the timeline was
    const shown = await exec(`const r = document.querySelector('[data-slot="narrow-changes"]').getBoundingClientRect()
      return !!document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('[data-slot="narrow-changes"]')`)
    assert.ok(shown, "the review is not on top")
    await click(driver, xdo, `${TABS} [data-tab="session"]`)
    await driver.waitFor(async () => !(await has('[data-slot="narrow-changes"]')), "the timeline again")
    assert.ok(Math.abs((await scrollTop()) - top) <= 2, `the timeline moved from ${top} to ${await scrollTop()}`)
    await resize(1600)
    await driver.waitFor(async () => !(await has(TABS)), "no tabs on a wide window")
  })

  await checks.run("the bundled monospace fonts load", async () => {
    const loaded = await driver.executeAsync(`const done = arguments[arguments.length - 1]
      Promise.all(["Hack Nerd Font", "Intel One Mono Nerd Font", "Iosevka Nerd Font"].map((family) =>
        Promise.all(["400", "700"].map((weight) => document.fonts.load(weight + ' 16px "' + family + '"').then((faces) => family + " " + weight + ": " + faces.length, (e) => family + " " + weight + ": " + e)))))
        .then((all) => done(all.flat()))`)
    assert.deepEqual(loaded.filter((line) => !line.endsWith(": 1")), [], loaded.join(", "))
    return loaded.join(", ")
  })

  for (const scheme of ["light", "dark"]) {
    await checks.run(`${scheme}: the wide timeline and both narrow tabs`, async () => {
      await exec(`localStorage.setItem("zentil-color-scheme", arguments[0])`, [scheme])
      await resize(1600)
      await driver.openPage(sessionPath)
      await driver.waitFor(() => exec(`return document.documentElement.dataset.colorScheme === arguments[0]`, [scheme]), `the ${scheme} scheme`, 20000)
      await driver.waitFor(() => exec(`return document.body.innerText.includes("END-Third")`), "the timeline", 30000)
      await shot(`${scheme}-wide`)
      await resize(700)
      await driver.waitFor(() => has(TABS), "the narrow tabs")
      await shot(`${scheme}-narrow-session`)
      await click(driver, xdo, `${TABS} [data-tab="changes"]`)
      await driver.waitFor(() => has('[data-slot="narrow-changes"] [data-component="session-review"]'), "the review", 30000)
      await sleep(300)
      await shot(`${scheme}-narrow-changes`)
      await click(driver, xdo, `${TABS} [data-tab="session"]`)
    })
  }
} catch (e) {
  await checks.fail("setup", e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-4000))
} finally {
  await driver.stop().catch(() => {})
  fake.stop()
  await sleep(200)
  await profile.cleanup()
}
process.exit(checks.exitCode())
