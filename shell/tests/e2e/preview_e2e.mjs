// Text previews in the real window on the real agent server, with the real pointer: a
// 150,000-line file opened from the tree shows "Loading" or its first rows at once, the page keeps
// answering while it is drawn, only the rows in view are drawn, the wheel scrolls through them and
// scrolling to the end shows its last line; lines dragged over in a file are shown highlighted;
// code is coloured by the highlighting workers, loaded from the app's own origin; Tab moves on
// past a PDF's viewer.
//   node preview_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver or the agent server beside the app.
import { readdirSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, agentApi, click, projectProfile, realWindowArgs, screenshots, sleep, statusRecordingWrapper, xdotool } from "./harness.mjs"

const { app } = realWindowArgs("preview_e2e.mjs")

const LINES = 150_000
const code = Array.from({ length: 40 }, (_, i) => `export const value${i + 1} = "text ${i + 1}"\n`).join("")
const { profile, project } = projectProfile({ "code.ts": code })
writeFileSync(join(project, "pages.pdf"), pdf(["First page", "Second page", "Third page"]))
writeFileSync(join(project, "long.log"), Array.from({ length: LINES }, (_, i) => `entry ${i + 1} of the long log\n`).join(""))

/** A PDF with one page per text. */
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

const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "preview")
const checks = new Checks({ onFail: (name) => shot(name) })
const has = (selector) => driver.has(selector)
const treeRow = (path) => `#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="${path}"]`
const preview = (path) => `[data-component="file-preview"][data-path="${path}"]`
/** The code rows drawn for `path` (line-number cells left out). */
const rows = (path) =>
  driver.execute(
    `const root = document.querySelector(arguments[0] + " diffs-container")?.shadowRoot
     return [...(root?.querySelectorAll("[data-line]:not([data-column-number])") ?? [])].map((el) => ({ line: Number(el.dataset.line), selected: el.hasAttribute("data-selected-line") }))`,
    [preview(path)],
  )
const scrollToEnd = () => driver.execute(`const s = document.querySelector('[data-slot="tab-content"]'); s.scrollTop = s.scrollHeight`)

try {
  await driver.startSignedIn(wrapper)
  const api = agentApi(await driver.agentServer())
  const made = await api("POST", "/session", project, { title: "Previews" })
  assert.equal(made.status, 200, made.text)
  await driver.openSession(project, made.json.id)
  await driver.waitFor(() => has(treeRow("long.log")), "the project's files in the tree", 30000)

  await checks.run("a 150,000-line file shows Loading or its rows, draws the rows in view, follows the wheel and scrolls to its end", async () => {
    const started = Date.now()
    await click(driver, xdo, treeRow("long.log"))
    await driver.waitFor(
      () => driver.execute(`return !!document.querySelector(arguments[0] + ' [data-slot="preview-status"][data-status="loading"], ' + arguments[0] + " diffs-container")`, [preview("long.log")]),
      "Loading or the file's first rows",
      20000,
    )
    const shown = Date.now() - started
    // how long scripts take to come back while the file is drawn: reported, measured in bench/
    let slowest = 0
    await driver.waitFor(async () => {
      const asked = Date.now()
      const drawn = (await rows("long.log")).length
      slowest = Math.max(slowest, Date.now() - asked)
      return drawn > 0
    }, "the first rows of long.log", 60000)
    const first = await rows("long.log")
    assert.equal(first[0].line, 1)
    assert.ok(first.length < 500, `${first.length} rows drawn`)
    // the real wheel over the rows scrolls the panel, and the rows it brings into view are drawn
    const over = await driver.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + Math.min(300, r.height / 2) }`, [preview("long.log")])
    const origin = xdo.windowOrigin(xdo.appWindow())
    xdo.run("mousemove", "--sync", String(Math.round(origin.x + over.x)), String(Math.round(origin.y + over.y)))
    await sleep(150)
    const drawnFirst = Math.max(...first.map((r) => r.line))
    await driver.waitFor(async () => {
      xdo.run("click", "--repeat", "10", "--delay", "20", "5")
      return (await rows("long.log")).some((r) => r.line > drawnFirst + 100)
    }, "rows further down drawn after turning the wheel", 30000)
    const wheeled = await rows("long.log")
    assert.ok(wheeled.length < 500, `${wheeled.length} rows drawn after the wheel`)
    await scrollToEnd()
    await driver.waitFor(async () => {
      await scrollToEnd()
      return (await rows("long.log")).some((r) => r.line === LINES)
    }, "the last line drawn after scrolling to the end", 30000)
    const end = await rows("long.log")
    assert.ok(end.length < 500, `${end.length} rows drawn at the end`)
    await shot("long-file-end")
    return `shown after ${shown} ms, slowest script ${slowest} ms`
  })

  const coloured = () =>
    driver.execute(
      `const line = document.querySelector(arguments[0] + " diffs-container")?.shadowRoot?.querySelector('[data-line="1"]:not([data-column-number])')
       return [...(line?.querySelectorAll("span[style]") ?? [])].some((s) => /--syntax-keyword/.test(s.getAttribute("style")))`,
      [preview("code.ts")],
    )

  await checks.run("lines dragged over in a file are shown highlighted", async () => {
    await click(driver, xdo, treeRow("code.ts"))
    // dragged once the colours are in: their arrival draws the rows anew
    await driver.waitFor(coloured, "coloured tokens in code.ts", 30000)
    const box = (n) =>
      driver.execute(
        `const line = document.querySelector(arguments[0] + " diffs-container")?.shadowRoot?.querySelector('[data-line="' + arguments[1] + '"]:not([data-column-number])')
         if (!line) return null
         // inside the line's text (its third character), not at its very start
         const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT)
         let text = walker.nextNode()
         while (text && text.textContent.length < 3) text = walker.nextNode()
         if (!text) return null
         const range = document.createRange(); range.setStart(text, 2); range.setEnd(text, 3)
         const r = range.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`,
        [preview("code.ts"), n],
      )
    const from = await driver.waitFor(() => box(3), "line 3 of code.ts", 30000)
    const to = await box(6)
    const origin = xdo.windowOrigin(xdo.appWindow())
    const at = (p) => [String(Math.round(origin.x + p.x)), String(Math.round(origin.y + p.y))]
    xdo.run("mousemove", "--sync", ...at(from))
    await sleep(150)
    xdo.run("mousedown", "1")
    for (const step of [0.3, 0.6, 1]) {
      xdo.run("mousemove", "--sync", ...at({ x: from.x + (to.x - from.x) * step, y: from.y + (to.y - from.y) * step }))
      await sleep(60)
    }
    xdo.run("mouseup", "1")
    const selected = () => rows("code.ts").then((r) => r.filter((x) => x.selected).map((x) => x.line).join(","))
    let last = ""
    await driver.waitFor(async () => (last = await selected()) === "3,4,5,6", "lines 3 to 6 highlighted", 20000).catch(async (e) => {
      const text = await driver.execute(`return String(document.querySelector(arguments[0] + " diffs-container")?.shadowRoot?.getSelection?.() ?? getSelection())`, [preview("code.ts")])
      throw new Error(`${e.message}; highlighted: "${last}", text selected: ${JSON.stringify(text)}`)
    })
    await shot("selected-lines")
  })

  await checks.run("code is coloured by the highlighting workers from the app's origin", async () => {
    await driver.waitFor(coloured, "coloured tokens in code.ts", 30000)
    // the worker script as the page loads it: a JS type from the app's origin, started without an error
    const name = readdirSync(join(import.meta.dirname, "../../../web/dist/assets")).find((f) => /^worker-.*\.js$/.test(f))
    assert.ok(name, "no worker script in the page's build")
    const loaded = await driver.executeAsync(
      `const [url, done] = arguments
       fetch(url).then((r) => {
         const type = r.headers.get("content-type")
         const worker = new Worker(url, { type: "module" })
         const timer = setTimeout(() => { worker.terminate(); done({ type, origin: location.origin, ok: true }) }, 3000)
         worker.onerror = (e) => { clearTimeout(timer); done({ type, ok: false, error: String(e.message ?? e.type) }) }
       }, (e) => done({ ok: false, error: String(e) }))`,
      [`/assets/${name}`],
    )
    assert.ok(loaded.ok && /javascript/.test(loaded.type ?? ""), JSON.stringify(loaded))
    assert.match(loaded.origin, /^zentil-ui:/)
    const workers = [name, loaded.type, loaded.origin]
    return workers.join(", ")
  })

  await checks.run("Tab moves on past a PDF's viewer", async () => {
    await click(driver, xdo, treeRow("pages.pdf"))
    await driver.waitFor(() => has(`${preview("pages.pdf")} [data-slot="pdf-frame"]`), "the PDF's viewer", 30000)
    await sleep(1500)
    xdo.focus()
    await driver.execute(`document.querySelector('[data-slot="file-tab"][data-tab="file://pages.pdf"]')?.focus()`)
    const seen = []
    for (let i = 0; i < 30; i++) {
      xdo.run("key", "Tab")
      await sleep(80)
      seen.push(
        await driver.execute(`const el = document.activeElement
          return el?.matches?.('[data-slot="pdf-frame"]') ? "PDF" : (el?.dataset?.slot || el?.dataset?.component || el?.dataset?.action || el?.tagName || "none")`),
      )
    }
    assert.ok(!seen.includes("PDF"), `focus went into the PDF viewer: ${seen.join(", ")}`)
    assert.ok(new Set(seen).size > 3, `focus stayed put: ${seen.join(", ")}`)
    return seen.slice(0, 12).join(", ")
  })
} catch (e) {
  await checks.fail("setup", e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-4000))
} finally {
  await driver.stop().catch(() => {})
  await sleep(200)
  await profile.cleanup()
}
process.exit(checks.exitCode())
