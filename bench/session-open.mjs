// Opening a stored session of 2,000 messages (turns of a question, a tool call and a Markdown
// answer) in the real window, against the app's own agent server: the time from the
// route change to the frame that shows the last turn, then the longest gap between frames and
// the number over 100 ms until the turns the page holds are all drawn. Several rounds, each
// going to a new empty session and back.
//   dbus-run-session -- node bench/session-open.mjs <zentil> <agentry-fake-provider> [rounds]
// ZENTIL_BENCH_FRAMES=1 also prints, per round, the longest frames with what filled them (as
// stream-window does) and what the page fetched while it opened.
import { spawnSync } from "node:child_process"
import { readdirSync, statSync } from "node:fs"
import { join } from "node:path"
import { Driver, agentApi, base64url, projectProfile, sleep, useFakeModel } from "../shell/tests/e2e/harness.mjs"
import { FRAMES as DETAIL, frameMode, frameReport } from "./frames.mjs"

const [app, fakeProvider] = process.argv.slice(2, 4)
const rounds = Number(process.argv[4] || 3)
const MESSAGES = 2000
if (!app || !fakeProvider) {
  console.error("usage: node bench/session-open.mjs <zentil> <agentry-fake-provider> [rounds]")
  process.exit(2)
}

const { profile, project } = projectProfile({ "notes.md": "# Notes\n" })
const answer = "Answer with **bold**, `code` and a list:\n\n- one\n- two\n\n```ts\nconst x = 1\n```\n"
const script = {
  main: [
    [{ tool_call: { name: "read", arguments: { filePath: join(project, "notes.md") }, id: "call_read" } }, { finish: "tool_calls" }],
    [{ text: answer }, { finish: "stop" }],
  ],
  title: [[{ text: "A long session" }, { finish: "stop" }]],
}
const { fake } = await useFakeModel(fakeProvider, profile, script)
const driver = new Driver(profile.env)

function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry)
    if (entry === name) return path
    if (statSync(path).isDirectory()) {
      const found = findFile(path, name)
      if (found) return found
    }
  }
  return undefined
}

// One real turn, stored by the agent, copied into turns of 2,000 messages in all, with ids that
// keep their order; prints the number of turns.
const COPY = `
import json, sqlite3, sys
db_file, session = sys.argv[1], sys.argv[2]
db = sqlite3.connect(db_file, timeout=30)
msgs = [(i, json.loads(d)) for i, d in db.execute("SELECT id, data FROM message WHERE session_id=? ORDER BY id", (session,))]
turns = int(sys.argv[3]) // len(msgs)
parts = {}
for i, m, d in db.execute("SELECT id, message_id, data FROM part WHERE session_id=? ORDER BY id", (session,)):
    parts.setdefault(m, []).append(json.loads(d))
db.execute("DELETE FROM part WHERE session_id=?", (session,))
db.execute("DELETE FROM message WHERE session_id=?", (session,))
ids = {}
def new_id(prefix, old, n):
    return f"{prefix}_{n:012x}{old[-14:]}"
n = 0x100000000000
rows_m, rows_p = [], []
for t in range(turns):
    for old_id, info in msgs:
        n += 1
        mid = new_id("msg", old_id, n)
        ids[old_id] = mid
        copy = dict(info, id=mid)
        if copy.get("parentID") in ids:
            copy["parentID"] = ids[copy["parentID"]]
        rows_m.append((mid, session, json.dumps(copy)))
        for part in parts.get(old_id, []):
            n += 1
            p = dict(part, id=new_id("prt", part["id"], n), messageID=mid)
            if p.get("type") == "text" and not p.get("synthetic"):
                p["text"] = (f"Question {t}: " if copy["role"] == "user" else f"Turn {t}. ") + p["text"]
            rows_p.append((p["id"], mid, session, json.dumps(p)))
db.executemany("INSERT INTO message(id, session_id, data) VALUES(?,?,?)", rows_m)
db.executemany("INSERT INTO part(id, message_id, session_id, data) VALUES(?,?,?,?)", rows_p)
db.commit()
print(turns, len(rows_m))
`

const FRAMES = `
  const rec = (window.__frames = { times: [], last: 0, stop: false })
  const tick = (t) => {
    if (rec.stop) return
    rec.times.push(t)
    requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)`

try {
  await driver.startSignedIn(app)
  const server = await driver.agentServer()
  const api = agentApi(server)
  const big = (await api("POST", "/session", project, {})).json.id
  const empty = (await api("POST", "/session", project, {})).json.id
  const asked = await api("POST", `/session/${big}/message`, project, { parts: [{ type: "text", text: "Read the notes" }] })
  if (asked.status !== 200) throw new Error(`prompt: ${asked.status} ${asked.text}`)
  await driver.waitFor(async () => {
    const stored = (await api("GET", `/session/${big}/message`, project)).json ?? []
    return stored.some((m) => m.info.role === "assistant" && m.info.time?.completed && m.parts.some((p) => p.type === "text"))
  }, "the first turn stored", 60000)
  await sleep(1000)
  const db = findFile(profile.root, "storage.db")
  const copied = spawnSync("python3", ["-c", COPY, db, big, String(MESSAGES)], { encoding: "utf8" })
  if (copied.status !== 0) throw new Error(copied.stderr)
  const [turns, messages] = copied.stdout.trim().split(" ").map(Number)
  console.log(`a stored session of ${messages} messages in ${turns} turns, ${rounds} rounds`)
  await driver.openSession(project, empty, 60000)
  const dir = base64url(project)
  for (let round = 1; round <= rounds; round++) {
    await driver.pushRoute(`/${dir}/session/${empty}`)
    await sleep(2000)
    await driver.execute(FRAMES)
    if (frameMode) await driver.execute(DETAIL, [frameMode])
    const start = await driver.execute(`
      const [path] = arguments
      const start = performance.now()
      history.pushState(null, "", path); dispatchEvent(new PopStateEvent("popstate"))
      return start`, [`/${dir}/session/${big}`])
    // The last turn shown, then the count of drawn turns unchanged over six looks 300 ms apart.
    const shown = await driver.waitFor(
      () => driver.execute(`const turns = document.querySelectorAll("[data-message-id]")
        const last = turns[turns.length - 1]
        return last && last.textContent.includes("Turn ${turns - 1}.") ? performance.now() : 0`),
      "the last turn",
      120000,
    )
    let count = -1
    let still = 0
    await driver.waitFor(async () => {
      const now = await driver.execute(`return document.querySelectorAll("[data-message-id]").length`)
      still = now === count ? still + 1 : 0
      count = now
      if (still < 6) await sleep(300)
      return still >= 6
    }, "the turns drawn", 300000)
    const times = await driver.execute("window.__frames.stop = true; return window.__frames.times")
    let longest = 0
    let over = 0
    for (let i = 1; i < times.length; i++) {
      if (times[i] < start) continue
      const gap = times[i] - Math.max(times[i - 1], start)
      longest = Math.max(longest, gap)
      if (gap > 100) over++
    }
    if (frameMode) {
      const detail = await driver.execute("window.__detail.stop = true; return window.__detail")
      const origin = await driver.execute("return performance.timeOrigin")
      // what the page fetched while it opened: code split off, fonts, workers
      const fetched = await driver.execute(
        `return performance.getEntriesByType("resource").filter((e) => e.startTime >= arguments[0]).map((e) => [e.name.split("/").pop(), Math.round(e.startTime - arguments[0]), Math.round(e.duration)])`,
        [start],
      )
      console.log(`round ${round} frames:`)
      frameReport("app", detail.frames, origin + start, origin + times[times.length - 1])
      console.log(`  fetched (name, at ms, took ms): ${fetched.map((f) => f.join(" ")).join("; ") || "nothing"}`)
    }
    console.log(
      `round ${round}: last turn shown after ${Math.round(shown - start)} ms; ${count} turns drawn; ` +
        `longest frame gap ${Math.round(longest)} ms, ${over} over 100 ms`,
    )
  }
} catch (e) {
  console.error(e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-3000))
  process.exitCode = 1
} finally {
  await driver.stop().catch(() => {})
  fake.stop()
  await profile.cleanup()
}
