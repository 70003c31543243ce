// Turns far from the view in the real window: in a session of eight long answers the early turns
// give back what they drew (an empty block of their height holds their place), and so do the
// blocks of the latest answer far above the view; scrolled back up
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
// Each turn's place and state, to tell which one moved the text read when a step jumps.
const layout = () =>
  driver.execute(`
    const s = document.querySelector('[data-slot="session-scroller"]')
    const top = s.getBoundingClientRect().top
    return { scrollTop: Math.round(s.scrollTop), scrollHeight: s.scrollHeight, turns: [...s.querySelectorAll('[data-slot="turn-anchor"]')].map((a, i) => {
      const r = a.getBoundingClientRect()
      const groups = [...a.querySelectorAll('[data-slot="markdown-group"]')]
      return i + ": top " + Math.round(r.top - top) + " h " + Math.round(r.height) + (a.querySelector('[data-slot="turn-released"]') ? " released" : "") +
        (a.style.minHeight ? " min " + a.style.minHeight : "") + " md " + a.querySelectorAll('[data-component="markdown"] p').length + "p" +
        (groups.length ? " groups " + groups.map((g) => Math.round(g.getBoundingClientRect().height) + (g.hasAttribute("data-drawn") ? "d" : "")).join(",") : "")
    }) }`)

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

  await checks.run("the latest answer's blocks far above the view give back their elements and keep their height", async () => {
    const group = await driver.waitFor(
      () =>
        driver.execute(`
          const anchors = document.querySelectorAll('[data-slot="turn-anchor"]')
          const g = anchors[anchors.length - 1].querySelector('[data-slot="markdown-group"][data-released]')
          return g ? { nodes: g.childNodes.length, height: g.offsetHeight } : null`),
      "a released group in the latest answer",
      30000,
    )
    assert.equal(group.nodes, 0)
    assert.ok(group.height > 300, `height ${group.height}`)
    // brought into view, it is drawn again at the height it held
    await driver.execute(`
      const anchors = document.querySelectorAll('[data-slot="turn-anchor"]')
      anchors[anchors.length - 1].querySelector('[data-slot="markdown-group"][data-released]').scrollIntoView({ block: "center" })`)
    const back = await driver.waitFor(
      () =>
        driver.execute(`
          const anchors = document.querySelectorAll('[data-slot="turn-anchor"]')
          const last = anchors[anchors.length - 1]
          const g = last.querySelector('[data-slot="markdown-group"]')
          return !g.hasAttribute("data-released") && last.querySelectorAll('[data-component="markdown"] p').length === 61 ? g.offsetHeight : null`),
      "the group drawn again",
      30000,
    )
    assert.ok(Math.abs(back - group.height) <= 1, `held ${group.height} px, drawn ${back} px`)
    return `${group.height} px held`
  })

  // A step's scroll has started once the view moves (a busy window may apply the wheel seconds
  // after its clicks) and ended once the view holds still (on a busy machine the smooth scroll runs
  // longer than the pause between steps); otherwise a step would be measured with part of the next.
  const scrolled = async (from) => {
    const start = Date.now()
    while (Date.now() - start < 20000 && (await driver.execute(`return document.querySelector('[data-slot="session-scroller"]').scrollTop`)) === from) await sleep(50)
    const waited = Date.now() - start
    await sleep(250)
    let last
    for (let i = 0; i < 50; i++) {
      const now = await driver.execute(`return document.querySelector('[data-slot="session-scroller"]').scrollTop`)
      if (now === last) return waited
      last = now
      await sleep(100)
    }
    return waited
  }
  await checks.run("scrolled back up with the wheel, each turn is drawn again and the text read stays put", async () => {
    const box = await driver.execute(`const r = document.querySelector('[data-slot="session-scroller"]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`)
    await xdo.clickAt(box)
    // what moved the view and the turns, shown with a step that jumps
    await driver.execute(`
      const s = document.querySelector('[data-slot="session-scroller"]')
      const log = (window.__steps = [])
      const d = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop")
      Object.defineProperty(s, "scrollTop", { get() { return d.get.call(this) }, set(v) { log.push(Math.round(performance.now()) + " set " + Math.round(d.get.call(this)) + "->" + Math.round(v)); d.set.call(this, v) } })
      const ro = new ResizeObserver((es) => { for (const e of es) log.push(Math.round(performance.now()) + " size " + [...s.querySelectorAll('[data-slot="turn-anchor"]')].indexOf(e.target) + " " + Math.round(e.contentRect.height) + " at " + Math.round(s.scrollTop)) })
      for (const a of s.querySelectorAll('[data-slot="turn-anchor"]')) ro.observe(a)
      let last = s.scrollTop
      s.addEventListener("scroll", () => { const t = s.scrollTop; log.push(Math.round(performance.now()) + " scroll " + Math.round(last) + "->" + Math.round(t)); last = t })
    `)
    // each step of five wheel clicks moves the text down by what the wheel scrolls, never more
    const moves = []
    let late = 0
    for (let step = 0; step < 300; step++) {
      const before = await reading()
      if (!before || before.scrollTop <= 0) break
      const was = await layout()
      await driver.execute(`window.__steps.push(Math.round(performance.now()) + " step ${step} at " + document.querySelector('[data-slot="session-scroller"]').scrollTop)`)
      xdo.run("click", "--repeat", "5", "--delay", "20", "4")
      late = Math.max(late, await scrolled(before.scrollTop))
      const y = await driver.execute(
        `return [...document.querySelectorAll('[data-component="markdown"] p')].find((p) => p.textContent.startsWith(arguments[0]))?.getBoundingClientRect().top ?? null`,
        [before.text],
      )
      if (y === null) continue
      moves.push(Math.round(y - before.y))
      if (Math.abs(moves.at(-1)) > 1500) console.log(`step ${step}: "${before.text}" moved ${moves.at(-1)} px\n before ${JSON.stringify(was, null, 1)}\n after ${JSON.stringify(await layout(), null, 1)}\n${(await driver.execute("return window.__steps")).slice(-60).join("\n")}`)
    }
    const top = await driver.execute(`return document.querySelector('[data-slot="session-scroller"]').scrollTop`)
    assert.equal(top, 0, "the top of the session reached")
    const first = (await anchors())[0]
    await driver.waitFor(() => driver.execute(`return document.getElementById("message-" + arguments[0]).textContent.includes("END-1")`, [first]), "the first turn drawn again", 30000)
    await driver.waitFor(
      () => driver.execute(`return document.getElementById("message-" + arguments[0]).querySelectorAll('[data-component="markdown"] p').length === 61`, [first]),
      "every paragraph of the first answer back",
      30000,
    )
    // drawn again from the render cache, its blocks are gathered into groups as when they streamed in
    const blocks = await driver.execute(
      `const m = document.getElementById("message-" + arguments[0]).querySelector('[data-component="markdown"]')
       return { groups: m.querySelectorAll(':scope > [data-slot="markdown-group"]').length, loose: m.querySelectorAll(':scope > p').length }`,
      [first],
    )
    assert.ok(blocks.groups >= 1 && blocks.loose === 0, `the first answer's blocks: ${JSON.stringify(blocks)}`)
    // a turn drawn again above the text read without its place held would move it by its own height
    const wheel = moves.slice().sort((a, b) => a - b)[Math.floor(moves.length / 2)]
    const jumps = moves.filter((m) => m < -4 || m > Math.max(600, 3 * wheel))
    assert.deepEqual(jumps, [], `steps that moved the text read by more than the wheel (median ${wheel} px a step)`)
    return `${moves.length} steps (${moves.join(" ")}), the wheel applied at most ${late} ms after its clicks`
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
