// The time from a click on a session in the sidebar (the real pointer, through xdotool) to the
// first frame that shows that session's conversation, in the real window against the real agent
// server. Sessions hold `turns` user messages each (stored without replies). Measured in the page:
// from the click event to the animation frame after the session's last message appeared.
//   node bench/session-switch.mjs <path of zentil> [clicks] [turns]
import { mkdirSync } from "node:fs"
import { join } from "node:path"
import { Driver, agentApi, base64url, click, isolatedProfile, pageOrigin, sleep, xdotool } from "../shell/tests/e2e/harness.mjs"

const app = process.argv[2]
const clicks = Number(process.argv[3] || 12)
const turns = Number(process.argv[4] || 10)
if (!app) {
  console.error("usage: node bench/session-switch.mjs <zentil> [clicks] [turns]")
  process.exit(2)
}

const profile = isolatedProfile()
const project = join(profile.root, "project")
mkdirSync(project)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)

try {
  await driver.start()
  await driver.newSession(app)
  await driver.signInToMainView()
  const server = (await driver.invoke("ensure_server_ready")).value
  const api = agentApi(server)
  const sessions = []
  for (let s = 0; s < 4; s++) {
    const created = await api("POST", "/session", project, { title: `Bench ${s + 1}` })
    const id = created.json.id
    let last
    for (let t = 0; t < turns; t++) {
      const text = `Session ${s + 1}, message ${t + 1}. ` + "Some words of a longer question. ".repeat(8)
      last = (await api("POST", `/session/${id}/message`, project, { noReply: true, parts: [{ type: "text", text }] })).json?.info?.id
    }
    sessions.push({ id, last })
  }
  await driver.navigate(`${pageOrigin(await driver.url())}/${base64url(project)}/session/${sessions[0].id}`)
  await driver.waitFor(() => driver.has(`[data-component="sidebar"] [data-session="${sessions[3].id}"]`), "the sessions in the sidebar", 30000)
  await driver.execute(`
    window.__switch = { start: 0, shown: 0 }
    document.addEventListener("click", () => (window.__switch = { start: performance.now(), shown: 0 }), true)`)

  const times = []
  let reloads = 0
  for (let i = 0; i < clicks; i++) {
    // away from the first session and back, each time to another one
    const next = i % 2 === 0 ? sessions[1 + ((i / 2) % 3)] : sessions[0]
    await driver.execute(
      `const [id] = arguments
       const seen = () => document.getElementById("message-" + id)
       const done = () => requestAnimationFrame(() => (window.__switch.shown = performance.now()))
       const observer = new MutationObserver(() => { if (seen()) { observer.disconnect(); done() } })
       observer.observe(document.body, { childList: true, subtree: true })`,
      [next.last],
    )
    await click(driver, xdo, `[data-session="${next.id}"] [data-slot="session-title"]`)
    const result = await driver.waitFor(() => driver.execute("return window.__switch && window.__switch.shown ? window.__switch : null"), "the session shown", 30000).catch(() => null)
    if (!result) {
      reloads++
      continue
    }
    times.push(result.shown - result.start)
    await sleep(300)
  }
  times.sort((a, b) => a - b)
  const median = times[Math.floor(times.length / 2)]
  console.log(`sidebar click to shown session (${turns} messages each): median ${median?.toFixed(0)} ms, min ${times[0]?.toFixed(0)} ms, max ${times[times.length - 1]?.toFixed(0)} ms over ${times.length} clicks${reloads ? `, ${reloads} without a figure (page reloaded?)` : ""}`)
} finally {
  await driver.stop().catch(() => {})
  await sleep(200)
  await profile.cleanup()
}
