// A 196 KB CSV file (5,000 rows) opened from the file tree of the real window, against its floor
// in the same window and the same run: a bare page that fetches the same file and shows it in a
// plain <pre>. Each round: the time from the click on the tree row (the floor: from its fetch) to
// the first frame that shows the file's rows with no "Loading" over them, and how much the
// web processes' resident memory grew (RSS from /proc, read once it has settled before and after).
// Rounds alternate between the two.
// Also given: the first frames with the tab, "Loading", the viewer and the coloured rows, and the
// frame at which the rows were in the document; with CSV_STEPS=1 each app round also lists its
// frames over 100 ms, what the page loaded after the click and the page's own performance marks.
//   node bench/csv-window.mjs <zentil> [rounds]
import http from "node:http"
import { Driver, agentApi, base64url, click, pageOrigin, projectProfile, xdotool } from "../shell/tests/e2e/harness.mjs"
import { settled, webRss } from "./procs.mjs"

const app = process.argv[2]
const rounds = Number(process.argv[3] || 3)
if (!app) {
  console.error("usage: node bench/csv-window.mjs <zentil> [rounds]")
  process.exit(2)
}

const rows = ["id,name,city,amount,date"]
for (let i = 1; i <= 5000; i++)
  rows.push(`${i},Buyer ${i},C${i % 97},${(i * 37.5).toFixed(2)},2026-${String((i % 12) + 1).padStart(2, "0")}-${String((i % 28) + 1).padStart(2, "0")}`)
const csv = rows.join("\n") + "\n"
const { profile, project } = projectProfile({ "data.csv": csv })

// The floor's page and the file, from a loopback server of the bench's own.
const FLOOR_PAGE = '<!doctype html><meta charset="utf-8"><body style="margin:0"><pre style="margin:0;font:12px monospace"></pre>'
const server = http.createServer((req, res) => {
  if (req.url === "/data.csv") res.writeHead(200, { "content-type": "text/csv; charset=utf-8" }).end(csv)
  else res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(FLOOR_PAGE)
})
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve))
const floorUrl = `http://127.0.0.1:${server.address().port}/`

const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)

// Resident memory of the app's web processes in MiB, once two readings a second apart differ by
// less than 2 MiB (at most 20 s).
const rss = () => settled(() => webRss("zentil", profile.env.HOME), 2)

// In the page: the first frame at which `shown` holds, stamped (epoch ms) into window.__csv.end;
// window.__csv.start is the first pointer press after this (or set by the floor itself).
const WATCH = `
  const [check, marks] = arguments
  const shown = new Function(check)
  const rec = (window.__csv = { start: 0, end: 0, marks: {} })
  const now = () => performance.timeOrigin + performance.now()
  addEventListener("pointerdown", () => (rec.start ||= now()), { capture: true, once: true })
  // marks: name -> selector, or a function body answering whether the step is reached
  const reached = Object.entries(marks ?? {}).map(([name, test]) => [name, test.startsWith("return") ? new Function(test) : () => document.querySelector(test)])
  // frames over 100 ms between the click and the end: [at, length] in ms after the click
  rec.gaps = []
  let last = 0
  const tick = () => {
    const t = now()
    if (rec.start && last > rec.start && t - last > 100) rec.gaps.push([Math.round(last - rec.start), Math.round(t - last)])
    last = t
    for (const [name, test] of reached) if (rec.start && !rec.marks[name] && test()) rec.marks[name] = Math.round(t - rec.start)
    if (rec.start && shown()) {
      rec.firstLine = document.querySelector('[data-path="data.csv"] diffs-container')?.shadowRoot?.querySelector('[data-line]:not([data-column-number])')?.dataset.line
      return (rec.end = t)
    }
    requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)`

const preview = '[data-component="file-preview"][data-path="data.csv"]'
const APP_SHOWN = `
  const p = document.querySelector('${preview}')
  if (!p || p.querySelector('[data-slot="preview-status"][data-status="loading"]')) return false
  const root = p.querySelector("diffs-container")?.shadowRoot
  return !!root?.querySelector('[data-line]:not([data-column-number])')`
// the rows in the viewer's tree, whether or not a frame has shown them yet
const ROWS_IN_DOM = `return !!document.querySelector('${preview} diffs-container')?.shadowRoot?.querySelector('[data-line]:not([data-column-number])')`
// after the end: the first frame with coloured rows, and what the page loaded after the click
const AFTER = `
  const [timeout] = arguments
  const done = arguments[arguments.length - 1]
  const rec = window.__csv
  const now = () => performance.timeOrigin + performance.now()
  const coloured = () => [...(document.querySelector('${preview} diffs-container')?.shadowRoot?.querySelectorAll('[data-line]:not([data-column-number]) span[style]') ?? [])].some((s) => /color/.test(s.getAttribute("style") ?? ""))
  const finish = () => {
    const since = rec.start - performance.timeOrigin
    rec.loads = performance.getEntriesByType("resource").filter((e) => e.startTime >= since).map((e) => [e.name.split("/").pop().slice(0, 40), Math.round(e.startTime - since), Math.round(e.duration)])
    rec.steps = performance.getEntriesByType("mark").filter((e) => e.startTime >= since).map((e) => [e.name, Math.round(e.startTime - since)])
    done(rec)
  }
  const end = now() + timeout
  const tick = () => {
    if (coloured()) rec.marks.coloured = Math.round(now() - rec.start)
    if (rec.marks.coloured || now() > end) return finish()
    requestAnimationFrame(tick)
  }
  tick()`
const FLOOR_SHOWN = `return (document.querySelector("pre")?.textContent.length ?? 0) > 0`
const treeRow = '#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="data.csv"]'
const tab = '[data-component="side-panel"] [data-slot="file-tab"][data-tab="file://data.csv"]'

let sessionID, appOrigin
async function appRound() {
  // back from the floor's page: the app's own origin, not the page's
  await driver.navigate(`${appOrigin}/${base64url(project)}/session/${sessionID}`)
  await driver.waitFor(() => driver.has('[data-slot="session-composer"] [data-component="prompt-input"]'), "the session page", 60000)
  await driver.waitFor(() => driver.has(treeRow), "data.csv in the file tree", 60000)
  // a tab left from an earlier round goes first
  if (await driver.has(tab)) {
    await click(driver, xdo, `${tab} [data-slot="tab-close"]`)
    await driver.waitFor(async () => !(await driver.has(tab)), "the tab of data.csv closed", 30000)
  }
  const before = await rss()
  // the first frames with the tab, "Loading" and the viewer's element, for the breakdown
  await driver.execute(WATCH, [APP_SHOWN, { tab, loading: `${preview} [data-slot="preview-status"]`, viewer: `${preview} diffs-container`, rows: ROWS_IN_DOM }])
  await click(driver, xdo, treeRow)
  const rec = await driver.waitFor(() => driver.execute("return window.__csv.end ? window.__csv : null"), "data.csv shown", 120000).catch(async (e) => {
    console.log("state:", JSON.stringify(await driver.execute(`return { csv: window.__csv, preview: !!document.querySelector('${preview}'), loading: !!document.querySelector('${preview} [data-slot="preview-status"]'), html: document.querySelector('${preview}')?.outerHTML.slice(0, 400) }`)))
    throw e
  })
  const details = await driver.executeAsync(AFTER, [20000]).catch((e) => (console.log(`  (no details: ${e.message})`), rec))
  const after = await rss()
  const drawn = await driver.execute(`const rows = document.querySelector('${preview} diffs-container')?.shadowRoot?.querySelectorAll('[data-line]:not([data-column-number])') ?? []; return rows.length + " rows from line " + (rows[0]?.dataset.line ?? "-") + " (panel scrolled to " + Math.round(document.querySelector('[data-slot="tab-content"]')?.scrollTop ?? -1) + " px)"`)
  await click(driver, xdo, `${tab} [data-slot="tab-close"]`)
  await driver.waitFor(async () => !(await driver.has(tab)), "the tab of data.csv closed", 30000)
  return { ms: rec.end - rec.start, grew: after - before, from: before, drawn, firstLine: rec.firstLine, marks: details.marks, gaps: details.gaps, loads: details.loads ?? [], steps: details.steps ?? [] }
}

async function floorRound() {
  await driver.navigate(floorUrl)
  await driver.waitFor(() => driver.has("pre"), "the floor's page", 60000)
  const before = await rss()
  await driver.execute(WATCH, [FLOOR_SHOWN])
  await driver.execute(`
    window.__csv.start = performance.timeOrigin + performance.now()
    fetch("/data.csv").then((r) => r.text()).then((text) => (document.querySelector("pre").textContent = text))`)
  const rec = await driver.waitFor(() => driver.execute("return window.__csv.end ? window.__csv : null"), "the floor's <pre>", 600000)
  const after = await rss()
  return { ms: rec.end - rec.start, grew: after - before }
}

try {
  await driver.startSignedIn(app)
  const api = agentApi(await driver.agentServer())
  sessionID = (await api("POST", "/session", project, { title: "CSV bench" })).json.id
  appOrigin = pageOrigin(await driver.url())
  console.log(`data.csv: ${(Buffer.byteLength(csv) / 1024).toFixed(0)} KB, ${rows.length - 1} rows; ${rounds} rounds`)
  const results = { app: [], floor: [] }
  for (let round = 1; round <= rounds; round++) {
    for (const side of round % 2 ? ["app", "floor"] : ["floor", "app"]) {
      const r = side === "app" ? await appRound() : await floorRound()
      results[side].push(r)
      console.log(`round ${round} ${side.padEnd(5)}: shown ${String(Math.round(r.ms)).padStart(6)} ms, web processes grew ${r.grew.toFixed(0)} MiB${r.from !== undefined ? ` from ${r.from.toFixed(0)}` : ""}${r.drawn !== undefined ? ` (first line ${r.firstLine} in the first frame, ${r.drawn} drawn at the end; ${Object.entries(r.marks).map(([k, v]) => `${k} at ${v} ms`).join(", ")})` : ""}`)
      if (side === "app" && process.env.CSV_STEPS) {
        console.log(`  frames over 100 ms (at, length): ${r.gaps.map(([at, ms]) => `${at}+${ms}`).join(" ") || "none"}`)
        console.log(`  loaded after the click (at, ms): ${r.loads.map(([name, at, ms]) => `${name} ${at}+${ms}`).join(", ") || "nothing"}`)
        if (r.steps.length) console.log(`  the page's marks: ${r.steps.map(([name, at]) => `${name} ${at}`).join(", ")}`)
      }
    }
  }
  const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)]
  const m = (side, key) => median(results[side].map((r) => r[key]))
  console.log(`median: app ${Math.round(m("app", "ms"))} ms / ${m("app", "grew").toFixed(0)} MiB, floor ${Math.round(m("floor", "ms"))} ms / ${m("floor", "grew").toFixed(0)} MiB`)
  console.log(`time ${(m("app", "ms") / Math.max(1, m("floor", "ms"))).toFixed(2)}x the floor's (aim: at most 1.5), memory growth ${(m("app", "grew") / Math.max(1, m("floor", "grew"))).toFixed(2)}x (aim: at most 2; growth under 1 MiB counted as 1)`)
} catch (e) {
  console.error(e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-3000))
  process.exitCode = 1
} finally {
  await driver.stop().catch(() => {})
  server.close()
  await profile.cleanup()
}
