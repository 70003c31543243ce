import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest"
import { makeDocx, makePdf, makePptx, makeXlsx, withDeclaredSize } from "../src/features/previews/fixtures"
import { RawReply, Reply, startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

// File tabs in the session page's side panel, in Chromium against a loopback agent serving the
// project's files: each kind of file in its viewer, documents inside sandboxed frames, hostile
// content kept inert, and a document re-read when the watcher reports a change.

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")
const DIR = "/home/ann/demo"
const SESSION = "ses_files"
const b64url = (text: string) => Buffer.from(text).toString("base64url")
const viewKey = `${b64url(DIR)}/${SESSION}`

const files = new Map<string, Uint8Array>()
const BIG_LINES = 150_000
const longFiles = new Map([
  ["big.log", Array.from({ length: BIG_LINES }, (_, i) => `entry ${i + 1} of the long log\n`).join("")],
  ["code.ts", Array.from({ length: 40 }, (_, i) => `export const value${i + 1} = "text ${i + 1}"\n`).join("")],
  // far over a thousand lines of source
  ["long.ts", Array.from({ length: 30_000 }, (_, i) => `export const value${i + 1} = "text ${i + 1}"\n`).join("")],
  // 5,000 records, each far wider than the panel
  ["table.csv", Array.from({ length: 5_000 }, (_, r) => Array.from({ length: 12 }, (_, c) => `record ${r + 1} field ${c + 1}`).join(",") + "\n").join("")],
])
const text = (s: string) => new TextEncoder().encode(s)
// a 1x1 grey picture
const PIXEL_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCBd81ytgAAAABJRU5ErkJggg=="
let rawReads: string[] = []

let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>
let browser: Browser
let context: BrowserContext
let page: Page
const errors: string[] = []

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  files.set("report.docx", await makeDocx(["Quarterly Research Report", "Findings in detail."], { link: "javascript:parent.__ZENTIL_IPC__&&alert(1)" }))
  files.set("data.xlsx", await makeXlsx({
    Summary: [["Name", "Value"], ["alpha", 1], ["<img src=x onerror=alert(1)>", "=HYPERLINK(\"http://evil\",\"x\")"]],
    Second: [["only", "here"]],
    Wide: Array.from({ length: 3 }, (_, r) => Array.from({ length: 30 }, (_, c) => `row ${r} column ${c + 1}`)),
  }))
  files.set("deck.pptx", await makePptx({ 10: ["Closing"], 2: ["Method", "R&D <b>bold</b>"], 1: ["Opening"] }))
  files.set("paper.pdf", makePdf("Hello PDF"))
  files.set("empty.pdf", new Uint8Array())
  files.set("bomb.docx", withDeclaredSize(await makeDocx(["x", "y"]), 150 * 1024 * 1024))
  files.set("REPORT.DOCX", await makeDocx(["upper"]))
  server = await serve(DIST)
  agent = await startFakeAgent({ password: "pw" })
  agent.route("GET", /^\/session\/([^/]+)$/, (d, m) => ({ id: m[1], directory: d, title: "Files", time: { created: 1, updated: 1 } }))
  agent.handle("GET /file/raw", (_d, { url }) => {
    const p = url.searchParams.get("path") ?? ""
    rawReads.push(p)
    const bytes = files.get(p)
    return bytes ? new RawReply(bytes) : new RawReply(text(`no such file: ${p}`), 404, "text/plain")
  })
  agent.handle("GET /file/content", (_d, { url }) => {
    const p = url.searchParams.get("path") ?? ""
    if (p === "logo.svg") return { type: "text", content: '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><script>parent.hacked=1</script><rect width="40" height="40" fill="red"/></svg>', mimeType: "image/svg+xml" }
    if (p === "main.ts") return { type: "text", content: "export const answer = 42\n" }
    if (p === "photo.png") return { type: "text", content: PIXEL_PNG, encoding: "base64", mimeType: "image/png" }
    const long = longFiles.get(p)
    if (long) return { type: "text", content: long }
    return new Reply(404, { name: "NotFoundError", data: { message: `no such file: ${p}` } })
  })
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS })
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
  await agent?.close()
})

const TABS = ["report.docx", "data.xlsx", "deck.pptx", "paper.pdf", "empty.pdf", "bomb.docx", "REPORT.DOCX", "logo.svg", "main.ts", "gone.docx"].map((p) => `file://${p}`)
// the tabs the next page opens with (a describe block may set its own)
let opened = { all: TABS, active: "file://report.docx" }

beforeEach(async () => {
  rawReads = []
  context = await browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } })
  // Only the page itself gets the stand-in bridge; preview frames have no storage to read.
  const topOnly = (script: string) => `if (window === window.top) {\n${script}\n}`
  await context.addInitScript(topOnly(standin))
  // the kind of every worker the page starts, and the size of each text handed to one
  await context.addInitScript(topOnly(`(() => {
    const Native = window.Worker, kinds = (window.__workerKinds = []), sizes = (window.__highlightedSizes = [])
    window.Worker = class extends Native {
      constructor(url, options) { super(url, options); kinds.push(options?.type ?? "classic") }
      postMessage(message, ...rest) {
        if (message?.type === "file") sizes.push(message.file?.contents?.length ?? 0)
        return super.postMessage(message, ...rest)
      }
    }
  })()`))
  await context.addInitScript(topOnly(signedInScript({ url: agent.url, password: "pw" })))
  // The persisted layout opens the session with the preview panel and these tabs.
  await context.addInitScript(topOnly(`(() => {
    const key = "__standin_store__:agentry.global.dat"
    const data = JSON.parse(localStorage.getItem(key) ?? "{}")
    if ("layout" in data) return
    const layout = { fileTree: { opened: true, previewOpened: true, width: 344, tab: "all" }, sessionTabs: { ${JSON.stringify(viewKey)}: ${JSON.stringify(opened)} } }
    localStorage.setItem(key, JSON.stringify({ ...data, layout: JSON.stringify(layout) }))
  })()`))
  page = await context.newPage()
  // each step loads and parses a document in the page: past 30 s at the load of two full runs
  page.setDefaultTimeout(60_000)
  errors.length = 0
  page.on("pageerror", (err) => errors.push(String(err)))
  agent.addSession(DIR, SESSION, "Files")
  await page.goto(`${server.url.replace(/\/$/, "")}/${b64url(DIR)}/session/${SESSION}`)
  await page.waitForSelector('[data-component="side-panel"] [data-slot="file-tab"]')
})
afterEach(async () => {
  await context?.close()
  expect(errors).toEqual([])
})

const select = async (file: string) => {
  await page.click(`[data-slot="file-tab"][data-tab="file://${file}"]`)
  await page.waitForSelector(`[data-component="file-preview"][data-path="${file}"]`)
}
const frame = () => page.frameLocator('[data-component="file-preview"] iframe[data-component="blob-iframe"]')
const status = () => page.locator('[data-component="file-preview"] [data-slot="preview-status"]').last()
// The route's tab list as the layout store holds it (written in batches, after a short delay).
const storedTabs = () =>
  page.evaluate((key) => {
    const raw = (window as any).__ZENTIL_STANDIN__.read("agentry.global.dat").layout
    return (typeof raw === "string" ? JSON.parse(raw) : undefined)?.sessionTabs?.[key]?.all as string[] | undefined
  }, viewKey)
const shownTabs = () => page.$$eval('[data-slot="file-tab"]', (els) => els.map((el) => (el as HTMLElement).dataset.tab))

describe("document previews", () => {
  it("renders a Word document in a sandboxed frame with its script link removed", async () => {
    const iframe = page.locator('[data-preview="word"] iframe[data-component="blob-iframe"]')
    await iframe.waitFor()
    expect(await iframe.getAttribute("sandbox")).toBe("allow-scripts")
    await expect.poll(() => frame().locator("body").innerText()).toContain("Quarterly Research Report")
    expect(await frame().locator("body").innerText()).toContain("Findings in detail.")
    const hrefs = await frame().locator("a").evaluateAll((links) => links.map((a) => a.getAttribute("href") ?? ""))
    expect(hrefs.some((h) => h.toLowerCase().includes("javascript"))).toBe(false)
    // A scripted frame has no way into the page: its origin is opaque.
    expect(await frame().locator("body").evaluate(() => window.origin)).toBe("null")
  })

  it("shows sheets in the frame with sheet buttons, cell text kept as text", async () => {
    await select("data.xlsx")
    await page.waitForSelector('[data-slot="sheet-tab"]')
    expect(await page.locator('[data-slot="sheet-tab"]').allInnerTexts()).toEqual(["Summary", "Second", "Wide"])
    await expect.poll(() => frame().locator("td").allInnerTexts()).toContain("<img src=x onerror=alert(1)>")
    expect(await frame().locator("img").count()).toBe(0)
    await page.click('[data-slot="sheet-tab"]:has-text("Second")')
    await expect.poll(() => frame().locator("body").innerText()).toContain("here")
    // scrolled to its end, a sheet wider than the frame shows its last column whole, with the margin
    await page.click('[data-slot="sheet-tab"]:has-text("Wide")')
    await expect.poll(() => frame().locator("body").innerText()).toContain("row 2 column 30")
    const end = await frame()
      .locator("body")
      .evaluate(() => {
        const root = document.scrollingElement!
        root.scrollLeft = root.scrollWidth
        const cells = document.querySelectorAll("tr:first-child td")
        return { right: cells[cells.length - 1].getBoundingClientRect().right, view: root.clientWidth, wide: root.scrollWidth > root.clientWidth }
      })
    expect(end.wide).toBe(true)
    expect(end.view - end.right).toBeGreaterThanOrEqual(16)
  })

  it("lists slides in numeric order with escaped text", async () => {
    await select("deck.pptx")
    await expect.poll(() => frame().locator(".slide-title").allInnerTexts()).toEqual(["Opening", "Method", "Closing"])
    expect(await frame().locator(".slide-text").allInnerTexts()).toEqual(["R&D <b>bold</b>"])
    expect(await frame().locator(".slide-count").innerText()).toBe("3 slides")
    expect(await frame().locator(".slide-empty").count()).toBe(2)
  })

  it("embeds a PDF from an object URL and says when one is empty", async () => {
    await select("paper.pdf")
    const pdf = page.locator('[data-slot="pdf-frame"]')
    await pdf.waitFor()
    expect(await pdf.getAttribute("src")).toMatch(/^blob:/)
    await select("empty.pdf")
    await expect.poll(() => status().innerText()).toBe("PDF file is empty")
  })

  it("refuses an archive that would expand past 200 MB, and reports a missing file", async () => {
    await select("bomb.docx")
    await expect.poll(() => status().innerText()).toMatch(/200 MB/)
    await select("gone.docx")
    await expect.poll(() => status().innerText()).toBe("HTTP 404: no such file: gone.docx")
  }, 60_000)

  it("shows upper-case office suffixes as binary, SVG as source and picture, text in the code viewer", async () => {
    await select("REPORT.DOCX")
    await page.waitForSelector('[data-slot="binary-placeholder"]')
    await select("logo.svg")
    await page.waitForSelector('[data-slot="svg-preview"]')
    expect(await page.locator('[data-slot="svg-preview"]').getAttribute("src")).toMatch(/^data:image\/svg\+xml;charset=utf-8,/)
    expect(await page.evaluate(() => (window as unknown as { hacked?: number }).hacked)).toBeUndefined()
    await select("main.ts")
    await page.waitForSelector('[data-component="file-preview"][data-kind="text"] [data-component="code"]')
  })

  it("reads a document again when the watcher reports it changed", async () => {
    await expect.poll(() => frame().locator("body").innerText()).toContain("Quarterly Research Report")
    const before = rawReads.filter((p) => p === "report.docx").length
    files.set("report.docx", await makeDocx(["Revised Report"]))
    agent.emit(DIR, "file.watcher.updated", { file: `${DIR}/report.docx`, event: "change" })
    await expect.poll(() => frame().locator("body").innerText()).toContain("Revised Report")
    expect(rawReads.filter((p) => p === "report.docx").length).toBe(before + 1)
    files.set("report.docx", await makeDocx(["Quarterly Research Report", "Findings in detail."]))
  })
})

describe("pictures", () => {
  beforeAll(() => {
    opened = { all: ["photo.png", "main.ts"].map((p) => `file://${p}`), active: "file://photo.png" }
  })
  afterAll(() => {
    opened = { all: TABS, active: "file://report.docx" }
  })

  it("a picture starts no highlighting worker while it loads; a text file still does", async () => {
    await expect.poll(() => page.evaluate(() => (document.querySelector('[data-slot="image-preview"]') as HTMLImageElement | null)?.naturalWidth ?? 0)).toBe(1)
    await page.waitForTimeout(300)
    const kinds = () => page.evaluate(() => (window as unknown as { __workerKinds: string[] }).__workerKinds)
    expect(await kinds()).toEqual([])
    await select("main.ts")
    await expect.poll(kinds).toEqual(["module", "module"])
  })
})

describe("file tabs", () => {
  it("close activates the left neighbour and the list survives a reload", async () => {
    await select("deck.pptx")
    await page.click('[data-slot="file-tab"][data-tab="file://deck.pptx"] [data-slot="tab-close"]')
    await page.waitForSelector('[data-slot="file-tab"][data-tab="file://data.xlsx"][data-active]')
    await expect.poll(async () => (await storedTabs())?.includes("file://deck.pptx")).toBe(false)
    await page.reload()
    await page.waitForSelector('[data-slot="file-tab"][data-tab="file://data.xlsx"][data-active]')
    expect(await page.locator('[data-slot="file-tab"][data-tab="file://deck.pptx"]').count()).toBe(0)
  })

  it("an up-and-down wheel over the tabs moves them sideways", async () => {
    const list = page.locator('[data-slot="tab-list"]')
    expect(await list.evaluate((el) => el.scrollWidth - el.clientWidth)).toBeGreaterThan(100)
    // from the row's start, once its own scroll to the newest tab has come to rest
    await expect
      .poll(async () => {
        await list.evaluate((el) => (el.scrollLeft = 0))
        await new Promise((resolve) => setTimeout(resolve, 300))
        return list.evaluate((el) => el.scrollLeft)
      })
      .toBe(0)
    const box = (await list.boundingBox())!
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    await page.mouse.wheel(0, 120)
    await expect.poll(() => list.evaluate((el) => el.scrollLeft)).toBe(50)
    await page.mouse.wheel(0, -120)
    await expect.poll(() => list.evaluate((el) => el.scrollLeft)).toBe(0)
    expect(await page.evaluate(() => document.scrollingElement?.scrollTop)).toBe(0)
  })

  it("a tab dragged along the row takes its neighbour's place, also when let go over the preview frame", async () => {
    // a click waits for the panel to settle where the pointer can reach it
    await select("report.docx")
    await frame().locator("body").waitFor()
    const from = (await page.locator('[data-slot="file-tab"][data-tab="file://deck.pptx"]').boundingBox())!
    const to = (await page.locator('[data-slot="file-tab"][data-tab="file://data.xlsx"]').boundingBox())!
    const y = from.y + from.height / 2
    const end = { x: to.x + to.width / 2, y: from.y + from.height + 60 }
    expect(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.tagName, [end.x, end.y])).toBe("IFRAME")
    await page.mouse.move(from.x + from.width / 2, y)
    await page.mouse.down()
    // drifting down into the Word document's frame on the way: the dragged tab stays on the row
    for (let i = 1; i <= 10; i++) await page.mouse.move(from.x + from.width / 2 + (end.x - from.x - from.width / 2) * (i / 10), y + ((end.y - y) * i) / 10)
    const overlay = await page.evaluate(() => document.querySelector('[data-slot="tab-drag-overlay"]')?.getBoundingClientRect())
    expect(overlay?.y).toBe(from.y)
    expect(overlay!.x).toBeLessThan(from.x - from.width / 2)
    await page.mouse.up()
    await page.waitForSelector('[data-slot="tab-drag-overlay"]', { state: "detached" })
    const order = ["file://report.docx", "file://deck.pptx", "file://data.xlsx", "file://paper.pdf"]
    expect((await shownTabs()).slice(0, 4)).toEqual(order)
    await expect.poll(async () => (await storedTabs())?.slice(0, 4)).toEqual(order)
    // the frame takes the pointer again
    expect(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.tagName, [end.x, end.y])).toBe("IFRAME")
  })
})

describe("text files", () => {
  beforeAll(() => {
    opened = { all: ["big.log", "code.ts", "table.csv", "long.ts"].map((p) => `file://${p}`), active: "file://code.ts" }
  })
  afterAll(() => {
    opened = { all: TABS, active: "file://report.docx" }
  })

  const viewer = (file: string) => `[data-component="file-preview"][data-path="${file}"] diffs-container`
  /** Code rows drawn for `file` (the line-number column left out). */
  const drawnRows = (file: string) =>
    page.evaluate((sel) => {
      const root = document.querySelector(sel)?.shadowRoot
      return [...(root?.querySelectorAll("[data-line]:not([data-column-number])") ?? [])].map((el) => ({
        line: Number(el.getAttribute("data-line")),
        selected: el.hasAttribute("data-selected-line"),
        height: Math.round(el.getBoundingClientRect().height),
      }))
    }, viewer(file))
  const rowBox = (file: string, line: number) =>
    page.evaluate(
      ([sel, n]) => {
        const row = document.querySelector(sel as string)?.shadowRoot?.querySelector(`[data-line="${n}"]:not([data-column-number])`)
        const r = row?.getBoundingClientRect()
        return r ? { x: r.left + 60, y: r.top + r.height / 2 } : null
      },
      [viewer(file), line] as const,
    )
  const dragOver = async (file: string, from: number, to: number) => {
    const a = (await rowBox(file, from))!
    const b = (await rowBox(file, to))!
    await page.mouse.move(a.x, a.y)
    await page.mouse.down()
    for (let i = 1; i <= 5; i++) await page.mouse.move(a.x + ((b.x - a.x) * i) / 5, a.y + ((b.y - a.y) * i) / 5)
    await page.mouse.up()
  }
  const selectedLines = async (file: string) => (await drawnRows(file)).filter((r) => r.selected).map((r) => r.line)

  it("a 150,000-line file shows Loading at once, draws only what is in view and scrolls to its end", async () => {
    await page.waitForSelector(viewer("code.ts"))
    const status = '[data-component="file-preview"][data-path="big.log"] [data-slot="preview-status"]'
    const open = async (first: boolean) => {
      // "Loading" may come and go between two polls on a busy machine: every node added is looked at
      await page.evaluate((sel) => {
        const w = window as unknown as { sawLoading?: boolean }
        w.sawLoading = !!document.querySelector(`${sel}[data-status="loading"]`)
        new MutationObserver((records, observer) => {
          const loading = (n: Node) => n instanceof Element && (n.matches(`${sel}[data-status="loading"]`) || !!n.querySelector(`${sel}[data-status="loading"]`))
          for (const r of records)
            if (loading(r.target) || [...r.addedNodes].some(loading)) {
              w.sawLoading = true
              observer.disconnect()
            }
        }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-status"] })
      }, status)
      await page.click('[data-slot="file-tab"][data-tab="file://big.log"]')
      await expect.poll(async () => (await drawnRows("big.log")).length).toBeGreaterThan(0)
      await expect.poll(() => page.locator(status).count()).toBe(0)
      if (first) expect(await page.evaluate(() => (window as unknown as { sawLoading?: boolean }).sawLoading)).toBe(true)
    }
    await open(true)
    // shown again from the loaded text
    await page.click('[data-slot="file-tab"][data-tab="file://code.ts"]')
    await page.waitForSelector(viewer("code.ts"))
    await open(false)
    const first = await drawnRows("big.log")
    expect(first[0].line).toBe(1)
    expect(first.length).toBeLessThan(500)
    // to the end by the scroll bar: the last line is drawn, still only a window of rows
    await page.evaluate(() => {
      const scroller = document.querySelector('[data-slot="tab-content"]')!
      scroller.scrollTop = scroller.scrollHeight
    })
    await expect.poll(async () => (await drawnRows("big.log")).some((r) => r.line === BIG_LINES)).toBe(true)
    expect((await drawnRows("big.log")).length).toBeLessThan(500)
  })

  it("lines dragged over are highlighted as the file's selected lines, after a reload and in a large file's far rows", async () => {
    await expect.poll(async () => (await drawnRows("code.ts")).some((r) => r.line === 40)).toBe(true)
    // Dragged once the colours are in: their arrival draws the rows anew, which can move a drag's
    // ends made just before it on a loaded machine.
    await expect
      .poll(
        () =>
          page.evaluate((sel) => {
            const spans = document.querySelector(sel)?.shadowRoot?.querySelectorAll('[data-line="3"] span[style]') ?? []
            return [...spans].some((s) => /color/.test(s.getAttribute("style") ?? ""))
          }, viewer("code.ts")),
        { timeout: 60000 },
      )
      .toBe(true)
    await dragOver("code.ts", 3, 6)
    await expect.poll(() => selectedLines("code.ts")).toEqual([3, 4, 5, 6])
    await page.reload()
    await expect.poll(() => selectedLines("code.ts")).toEqual([3, 4, 5, 6])

    await page.click('[data-slot="file-tab"][data-tab="file://big.log"]')
    await expect.poll(async () => (await drawnRows("big.log")).length).toBeGreaterThan(0)
    await page.evaluate(() => {
      const scroller = document.querySelector('[data-slot="tab-content"]')!
      scroller.scrollTop = scroller.scrollHeight
    })
    await expect.poll(async () => (await drawnRows("big.log")).some((r) => r.line === BIG_LINES - 2)).toBe(true)
    await dragOver("big.log", BIG_LINES - 4, BIG_LINES - 2)
    await expect.poll(() => selectedLines("big.log")).toEqual([BIG_LINES - 4, BIG_LINES - 3, BIG_LINES - 2])
    // away to the top and back: the rows drawn again carry the highlight
    await page.evaluate(() => (document.querySelector('[data-slot="tab-content"]')!.scrollTop = 0))
    await expect.poll(async () => (await drawnRows("big.log"))[0]?.line).toBe(1)
    await page.evaluate(() => {
      const scroller = document.querySelector('[data-slot="tab-content"]')!
      scroller.scrollTop = scroller.scrollHeight
    })
    await expect.poll(() => selectedLines("big.log")).toEqual([BIG_LINES - 4, BIG_LINES - 3, BIG_LINES - 2])
  })

  it("a 5,000-record CSV in a narrow panel is drawn by the rows in view, its lines wrapped as any text", async () => {
    await page.setViewportSize({ width: 900, height: 800 })
    await page.click('[data-slot="file-tab"][data-tab="file://table.csv"]')
    await expect.poll(async () => (await drawnRows("table.csv")).length).toBeGreaterThan(10)
    const panel = await page.evaluate(() => document.querySelector('[data-component="side-panel"]')!.getBoundingClientRect().width)
    expect(panel).toBeLessThan(600)
    const rows = await drawnRows("table.csv")
    expect(rows.length).toBeLessThan(500)
    expect(Math.max(...rows.map((r) => r.height))).toBeGreaterThan(24)
  })

  it("a large file's tab shown again after a reload opens at its top, as it was left", async () => {
    await select("table.csv")
    await expect.poll(async () => (await drawnRows("table.csv")).length).toBeGreaterThan(10)
    await expect.poll(async () => (await page.evaluate(() => (window as any).__ZENTIL_STANDIN__.read("agentry.global.dat").layout))?.includes('"active":"file://table.csv"')).toBe(true)
    await page.reload()
    await expect.poll(async () => (await drawnRows("table.csv")).length).toBeGreaterThan(10)
    // what the first frames do to the panel's offset, not only where it ends
    await page.waitForTimeout(1000)
    expect(await page.evaluate(() => document.querySelector('[data-slot="tab-content"]')!.scrollTop)).toBe(0)
    expect((await drawnRows("table.csv"))[0].line).toBe(1)
  })

  it("a long source file is coloured in the rows in view, also after a scroll to its end", async () => {
    // a coloured row's text, which must be its own line's
    const coloured = (line: number) =>
      page.evaluate(
        ([sel, n]) => {
          const row = document.querySelector(sel as string)?.shadowRoot?.querySelector(`[data-line="${n}"]:not([data-column-number])`)
          const colour = [...(row?.querySelectorAll("span[style]") ?? [])].some((s) => /color/.test(s.getAttribute("style") ?? ""))
          return colour ? row!.textContent?.trim() : undefined
        },
        [viewer("long.ts"), line] as const,
      )
    const source = (line: number) => `export const value${line} = "text ${line}"`
    await page.click('[data-slot="file-tab"][data-tab="file://long.ts"]')
    await expect.poll(async () => (await drawnRows("long.ts")).some((r) => r.line === 1)).toBe(true)
    await expect.poll(() => coloured(1)).toBe(source(1))
    expect((await drawnRows("long.ts")).length).toBeLessThan(500)
    await page.evaluate(() => {
      const scroller = document.querySelector('[data-slot="tab-content"]')!
      scroller.scrollTop = scroller.scrollHeight
    })
    await expect.poll(async () => (await drawnRows("long.ts")).some((r) => r.line === 30_000)).toBe(true)
    await expect.poll(() => coloured(30_000)).toBe(source(30_000))
    expect(await coloured(29_990)).toBe(source(29_990))
    // only the blocks around the rows in view went to the workers, never the whole 1.2 MB
    const sizes = await page.evaluate(() => (window as unknown as { __highlightedSizes: number[] }).__highlightedSizes)
    expect(sizes.length).toBeGreaterThan(0)
    expect(Math.max(...sizes)).toBeLessThan(longFiles.get("long.ts")!.length / 20)
  })

  it("code is highlighted by a pool of two module workers", async () => {
    await expect.poll(async () => (await drawnRows("code.ts")).some((r) => r.line === 40)).toBe(true)
    // coloured tokens arrive from the workers
    await expect
      .poll(() =>
        page.evaluate((sel) => {
          const row = document.querySelector(sel)?.shadowRoot?.querySelector('[data-line="1"]:not([data-column-number])')
          return [...(row?.querySelectorAll("span[style]") ?? [])].some((s) => /--syntax-keyword|color/.test(s.getAttribute("style") ?? ""))
        }, viewer("code.ts")),
      )
      .toBe(true)
    expect(await page.evaluate(() => (window as unknown as { __workerKinds: string[] }).__workerKinds)).toEqual(["module", "module"])
  })
})
