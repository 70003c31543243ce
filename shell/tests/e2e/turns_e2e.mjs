// Turns far from the view in the real window: in a session of eight long answers the early turns
// give back what they drew (an empty block of their height holds their place); scrolled back up
// with the wheel, each is drawn again before it is reached and the text being read does not move;
// the message keys reach a released turn and show it.
//   node turns_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver or the agent server beside the app.
import assert from "node:assert/strict"
import { Checks, Driver, agentApi, click, enableFakeModel, projectProfile, realWindowArgs, screenshots, sleep, useFakeModel, xdotool } from "./harness.mjs"

const { app, fakeProvider } = realWindowArgs("turns_e2e.mjs", { fakeProvider: true })

const TURNS = 8
const answer = (turn) =>
  Array.from({ length: 60 }, (_, i) => `Paragraph ${i} of answer ${turn}: the agent reads the files and writes what it found, line after line.\n\n`).join("") + `END-${turn}`
const script = {
  main: Array.from({ length: TURNS }, (_, t) => [{ text: answer(t + 1) }, { finish: "stop" }]),
  title: [[{ text: "Turns" }, { finish: "stop" }]],
}
const { profile, project } = projectProfile({})
const { fake, config } = await useFakeModel(fakeProvider, profile, script)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "turns")
const checks = new Checks({ onFail: (name) => shot(name) })

const released = () => driver.execute(`return [...document.querySelectorAll('[data-slot="turn-anchor"]')].filter((a) => a.querySelector('[data-slot="turn-released"]')).map((a) => a.dataset.messageId)`)
const anchors = () => driver.execute(`return [...document.querySelectorAll('[data-slot="turn-anchor"]')].map((a) => a.dataset.messageId)`)
// The paragraph at the top of the view and where it is on the screen.
const reading = () =>
  driver.execute(`
    const s = document.querySelector('[data-slot="session-scroller"]')
    const top = s.getBoundingClientRect().top
    const p = [...s.querySelectorAll('[data-component="markdown"] p')].find((p) => p.getBoundingClientRect().bottom > top + 40)
    return p ? { text: p.textContent.slice(0, 40), y: Math.round(p.getBoundingClientRect().top), scrollTop: s.scrollTop } : null`)

try {
  await driver.startSignedIn(app)
  const api = agentApi(await driver.agentServer())
  await enableFakeModel(api, config)
  const id = (await api("POST", "/session", project, { title: "Turns" })).json.id
  await driver.openSession(project, id, 60000)
  for (let t = 1; t <= TURNS; t++) {
    const r = await api("POST", `/session/${id}/message`, project, { parts: [{ type: "text", text: `Question ${t}` }], model: { providerID: "fake", modelID: "m" } })
    assert.equal(r.status, 200, r.text)
    await driver.waitFor(
      () => driver.execute(`return [...document.querySelectorAll('[data-component="markdown"]')].some((m) => m.textContent.includes(arguments[0]))`, [`END-${t}`]),
      `the end of answer ${t}`,
      60000,
    )
  }
  await driver.waitFor(async () => (await anchors()).length === TURNS, "the session's turns", 60000)

  await checks.run("early turns far from the view are released and keep their height", async () => {
    const ids = await anchors()
    const held = await driver.waitFor(async () => {
      const r = await released()
      return r.length >= 3 ? r : null
    }, "released turns", 60000)
    assert.ok(!held.includes(ids.at(-1)), "the latest turn stays drawn")
    const heights = await driver.execute(`return [...document.querySelectorAll('[data-slot="turn-released"]')].map((b) => b.offsetHeight)`)
    assert.ok(heights.every((h) => h > 300), `heights ${heights}`)
    return `${held.length} of ${TURNS} released`
  })

  // The wheel's smooth scroll has ended once the view holds still (on a busy machine it runs
  // longer than the pause between steps, and a step would be measured with part of the next).
  const scrolled = async () => {
    await sleep(250)
    let last
    for (let i = 0; i < 50; i++) {
      const now = await driver.execute(`return document.querySelector('[data-slot="session-scroller"]').scrollTop`)
      if (now === last) return
      last = now
      await sleep(100)
    }
  }
  await checks.run("scrolled back up with the wheel, each turn is drawn again and the text read stays put", async () => {
    const box = await driver.execute(`const r = document.querySelector('[data-slot="session-scroller"]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`)
    await xdo.clickAt(box)
    // each step of five wheel clicks moves the text down by what the wheel scrolls, never more
    const moves = []
    for (let step = 0; step < 300; step++) {
      const before = await reading()
      if (!before || before.scrollTop <= 0) break
      xdo.run("click", "--repeat", "5", "--delay", "20", "4")
      await scrolled()
      const y = await driver.execute(
        `return [...document.querySelectorAll('[data-component="markdown"] p')].find((p) => p.textContent.startsWith(arguments[0]))?.getBoundingClientRect().top ?? null`,
        [before.text],
      )
      if (y !== null) moves.push(Math.round(y - before.y))
    }
    const top = await driver.execute(`return document.querySelector('[data-slot="session-scroller"]').scrollTop`)
    assert.equal(top, 0, "the top of the session reached")
    const first = (await anchors())[0]
    await driver.waitFor(() => driver.execute(`return document.getElementById("message-" + arguments[0]).textContent.includes("END-1")`, [first]), "the first turn drawn again", 30000)
    // a turn drawn again above the text read without its place held would move it by its own height
    const wheel = moves.slice().sort((a, b) => a - b)[Math.floor(moves.length / 2)]
    const jumps = moves.filter((m) => m < -4 || m > Math.max(600, 3 * wheel))
    assert.deepEqual(jumps, [], `steps that moved the text read by more than the wheel (median ${wheel} px a step)`)
    return `${moves.length} steps`
  })

  await checks.run("the message keys reach a released turn and show it", async () => {
    // back at the latest, the early turns go again
    await click(driver, xdo, '[data-slot="jump-to-latest"]')
    const ids = await anchors()
    await driver.waitFor(async () => (await released()).includes(ids[1]), "the second turn released", 60000)
    await driver.execute(`document.activeElement?.blur()`)
    for (let i = 0; i < TURNS - 2; i++) {
      await xdo.key("ctrl+Up")
      await sleep(300)
    }
    await driver.waitFor(() => driver.execute(`return location.hash`).then((h) => h === `#message-${ids[1]}`), "the hash of the second turn", 30000)
    await driver.waitFor(
      () => driver.execute(`const a = document.getElementById("message-" + arguments[0]); const r = a.getBoundingClientRect(); return a.textContent.includes("END-2") && r.top < innerHeight && r.bottom > 0`, [ids[1]]),
      "the second turn drawn in view",
      30000,
    )
  })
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
