// What the page's web process holds after a long afternoon, in the real window against the real
// agent server and the scripted model: one session of `turns` streamed answers of about
// `kb` KB each (Markdown with code, lists, tables and math), three file previews opened along
// the way, then the previews closed and a new empty session opened. Prints the web process's
// resident memory (RSS and PSS from /proc) at the start, after every turn and at the end, and
// the end over the start (the aim: at most 1.5), and where the end's growth lies: the C library's
// heap (its main heap and 64 MiB thread arenas) or the rest of the anonymous memory (the
// engine's own allocator and the JavaScript heap), and how much of the rest is in small pieces.
//   node bench/memory.mjs <zentil> <agentry-fake-provider> [turns] [kb]
import { existsSync, readFileSync } from "node:fs"
import { join } from "node:path"
import { Driver, agentApi, base64url, click, enableFakeModel, projectProfile, sleep, useFakeModel, xdotool } from "../shell/tests/e2e/harness.mjs"
import { family } from "./procs.mjs"

const [app, provider] = process.argv.slice(2, 4)
const turns = Number(process.argv[4] || 33)
const kb = Number(process.argv[5] || 150)
if (!app || !provider) {
  console.error("usage: node bench/memory.mjs <zentil> <agentry-fake-provider> [turns] [kb]")
  process.exit(2)
}

// A long Markdown answer as a model streams it (the shape of bench/stream_answer.py), in chunks
// of about 47 characters with a short pause every 16 chunks.
const WORDS = "the agent reads files and writes answers while the page renders every block of text as it arrives from the stream with code and lists".split(" ")
function answer(turn, size) {
  const out = []
  let length = 0
  for (let i = 0; length < size; i++) {
    const words = Array.from({ length: 40 }, (_, k) => WORDS[(i + k + turn) % WORDS.length]).join(" ")
    const pieces = [
      `## Section ${turn}.${i}\n\n${words[0].toUpperCase()}${words.slice(1)}, with \`inline code\` and $x_{${i}}$ math.\n\n`,
      `\`\`\`python\ndef step_${i}(value):\n    total = value * ${i + turn}\n    return total + ${i % 7}\n\`\`\`\n\n`,
      ...(i % 3 === 0 ? [`- first point ${i}\n- second point with **bold**\n- third point\n\n`] : []),
      ...(i % 5 === 0 ? [`| key | value |\n|---|---|\n| a${i} | ${i * 3} |\n\n`] : []),
    ]
    for (const p of pieces) length += p.length
    out.push(...pieces)
  }
  return out.join("") + `END-OF-ANSWER-${turn}`
}
function streamed(text) {
  const actions = []
  for (let at = 0, n = 0; at < text.length; at += 47, n++) {
    actions.push({ text: text.slice(at, at + 47) })
    if (n % 16 === 15) actions.push({ delay_ms: 20 })
  }
  return [...actions, { finish: "stop" }]
}

const csv = ["id,name,city,amount,date"]
for (let i = 1; csv.join("\n").length < 196_000; i++) csv.push(`${i},Customer ${i},City ${i % 97},${(i * 37.5).toFixed(2)},2026-${String((i % 12) + 1).padStart(2, "0")}-${String((i % 28) + 1).padStart(2, "0")}`)
const source = Array.from({ length: 3000 }, (_, i) => `export function value${i}(input: number): number {\n  return input * ${i} + ${i % 13}\n}\n`).join("")
const { profile, project } = projectProfile({ "data.csv": csv.join("\n") + "\n", "module.ts": source, "pages.pdf": pdf(["First page", "Second page", "Third page"]) })
const previews = ["data.csv", "module.ts", "pages.pdf"]
// previews open after these turns
const openAfter = [Math.floor(turns / 4), Math.floor(turns / 2), Math.floor((3 * turns) / 4)]

function pdf(texts) {
  const pages = texts.map((_, i) => 4 + i * 2)
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", `<< /Type /Pages /Kids [${pages.map((n) => `${n} 0 R`).join(" ")}] /Count ${texts.length} >>`, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
  texts.forEach((text, i) => {
    const stream = `BT /F1 24 Tf 72 720 Td (${text}) Tj ET`
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${pages[i] + 1} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`)
    objects.push(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`)
  })
  let out = "%PDF-1.4\n"
  const offsets = []
  objects.forEach((body, i) => {
    offsets.push(out.length)
    out += `${i + 1} 0 obj\n${body}\nendobj\n`
  })
  const xref = out.length
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return out
}

// The web content processes of the app of this profile (found by its HOME).
function webProcess() {
  const { web } = family("zentil", profile.env.HOME)
  if (web.length === 0) throw new Error("the app's web process was not found")
  return web
}
// RSS and PSS in MiB, summed over the web processes.
function memory(pids) {
  let rss = 0, pss = 0
  for (const pid of pids) {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8")
    rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1])
    pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1])
  }
  return { rss: rss / 1024, pss: pss / 1024 }
}
// Anonymous resident memory in MiB by owner: the C library's heap, else the rest; of the rest, what
// lies in unnamed mappings under 1 MiB and how many there are (a long session leaves thousands of
// such pieces of 16-48 KiB behind).
function anonymous(pids) {
  const out = { libc: 0, other: 0, small: 0, pieces: 0 }
  const ARENA = 64n << 20n
  for (const pid of pids) {
    let inLibc = false, small = false
    for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
      const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$/.exec(line)
      if (head) {
        const start = BigInt("0x" + head[1]), size = BigInt("0x" + head[2]) - start
        inLibc = head[3] === "[heap]" || (head[3] === "" && start % ARENA === 0n && size <= ARENA)
        small = !inLibc && head[3] === "" && size < 1n << 20n
        continue
      }
      const anon = /^Anonymous:\s+(\d+)/.exec(line)
      if (!anon) continue
      out[inLibc ? "libc" : "other"] += Number(anon[1]) / 1024
      if (small && anon[1] !== "0") {
        out.small += Number(anon[1]) / 1024
        out.pieces++
      }
    }
  }
  return out
}
const mib = (m) => `RSS ${m.rss.toFixed(0)} MiB, PSS ${m.pss.toFixed(0)} MiB`
// The reading once it has stopped falling: the engine returns freed memory a while after a change.
async function settled(pids, seconds = 20) {
  let last = memory(pids)
  for (let i = 0; i < seconds; i++) {
    await sleep(1000)
    last = memory(pids)
  }
  return last
}

const script = {
  main: Array.from({ length: turns }, (_, t) => streamed(answer(t + 1, kb * 1000))),
  title: [[{ text: "Memory bench" }, { finish: "stop" }]],
}
const { fake, config } = await useFakeModel(provider, profile, script)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const counts = () =>
  driver.execute(`return { nodes: document.getElementsByTagName("*").length, frames: document.querySelectorAll("iframe").length, turns: document.querySelectorAll('[data-message-id]').length, released: document.querySelectorAll('[data-slot="turn-released"]').length }`)

try {
  await driver.startSignedIn(app)
  const api = agentApi(await driver.agentServer())
  await enableFakeModel(api, config)
  const made = await api("POST", "/session", project, { title: "Memory bench" })
  const id = made.json.id
  await driver.openSession(project, id)
  const treeRow = (path) => `#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="${path}"]`
  await driver.waitFor(() => driver.has(treeRow("data.csv")), "the project's files in the tree", 30000)
  const pids = webProcess()
  const start = await settled(pids)
  const startAnon = anonymous(pids)
  console.log(`start: ${mib(start)}`)

  let opened = 0
  let gone
  for (let t = 1; t <= turns; t++) {
    const began = Date.now()
    const reply = api("POST", `/session/${id}/message`, project, { parts: [{ type: "text", text: `Question ${t}: tell me more.` }], model: { providerID: "fake", modelID: "m" } })
    await driver.waitFor(
      () => {
        // a web process that ended takes the page with it: nothing more would be shown
        gone = pids.find((pid) => !existsSync(`/proc/${pid}`))
        return gone || driver.execute(`return [...document.querySelectorAll('[data-component="markdown"]')].some((m) => m.textContent.includes(arguments[0]))`, [`END-OF-ANSWER-${t}`])
      },
      `the end of answer ${t}`,
      900000,
    )
    if (gone) throw new Error(`the web process ${gone} ended during turn ${t}`)
    const status = (await reply).status
    if (status !== 200) throw new Error(`turn ${t}: ${status}`)
    while (opened < previews.length && openAfter[opened] <= t) {
      const path = previews[opened++]
      await click(driver, xdo, treeRow(path))
      const shown = `[data-component="file-preview"][data-path="${path}"]`
      await driver.waitFor(() => driver.execute(`const p = document.querySelector(arguments[0]); return !!p && !p.querySelector('[data-slot="preview-status"][data-status="loading"]')`, [shown]), `the preview of ${path}`, 120000)
      console.log(`  opened the preview of ${path}`)
    }
    const m = memory(pids)
    const c = await counts()
    console.log(`turn ${t} (${((Date.now() - began) / 1000).toFixed(1)} s): ${mib(m)}, ${c.nodes} elements, ${c.turns} turns shown (${c.released} released), ${c.frames} frames`)
  }
  const afterTurns = await settled(pids, 10)
  console.log(`after ${turns} turns: ${mib(afterTurns)}`)

  for (const path of previews) {
    const tab = `[data-component="side-panel"] [data-slot="file-tab"][data-tab="file://${path}"]`
    await click(driver, xdo, `${tab} [data-slot="tab-close"]`)
    await driver.waitFor(async () => !(await driver.has(tab)), `the tab of ${path} closed`, 30000)
  }
  await driver.pushRoute(`/${base64url(project)}/session`)
  await driver.waitFor(async () => (await counts()).turns === 0, "the new session's empty page", 30000)
  const end = await settled(pids, 30)
  const c = await counts()
  console.log(`end (previews closed, a new session open): ${mib(end)}, ${c.nodes} elements`)
  console.log(`end / start: RSS ${(end.rss / start.rss).toFixed(2)}, PSS ${(end.pss / start.pss).toFixed(2)} (aim: at most 1.5)`)
  const endAnon = anonymous(pids)
  console.log(`anonymous memory, start -> end: C library heap ${startAnon.libc.toFixed(0)} -> ${endAnon.libc.toFixed(0)} MiB, the rest ${startAnon.other.toFixed(0)} -> ${endAnon.other.toFixed(0)} MiB`)
  console.log(`  of the rest, in mappings under 1 MiB: ${startAnon.small.toFixed(0)} MiB in ${startAnon.pieces} -> ${endAnon.small.toFixed(0)} MiB in ${endAnon.pieces}`)
} catch (e) {
  console.log("--- application and driver output ---\n" + driver.output.slice(-3000))
  throw e
} finally {
  await driver.stop().catch(() => {})
  fake.stop()
  await profile.cleanup()
}
