import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest"
import { startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

// The conversation page in Chromium against a loopback agent with recorded sessions and events.

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")
const DIR = "/home/ann/demo"
const b64url = (text: string) => Buffer.from(text).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")
const sessionUrl = (base: string, id: string) => `${base.replace(/\/$/, "")}/${b64url(DIR)}/session/${id}`
const SHOTS = process.env.ZENTIL_SCREENSHOTS

type Item = { info: Record<string, unknown>; parts: Record<string, unknown>[] }
const id = (prefix: string, n: number) => `${prefix}_${String(n).padStart(6, "0")}`

function longConversation(sessionID: string, turns: number): Item[] {
  const items: Item[] = []
  for (let i = 0; i < turns; i++) {
    const u = id("msg", i * 2)
    const a = id("msg", i * 2 + 1)
    items.push({ info: { id: u, sessionID, role: "user", time: { created: 1_000 + i } }, parts: [{ id: id("prt", i * 2), messageID: u, sessionID, type: "text", text: `Question ${i}` }] })
    items.push({
      info: { id: a, sessionID, role: "assistant", parentID: u, time: { created: 1_000 + i, completed: 2_000 + i } },
      parts: [{ id: id("prt", i * 2 + 1), messageID: a, sessionID, type: "text", text: `Answer ${i}\n\n` + "A line of the answer.\n\n".repeat(6) }],
    })
  }
  return items
}

let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>
let browser: Browser
let context: BrowserContext
let page: Page
const errors: string[] = []
const conversations = new Map<string, Item[]>()

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  server = await serve(DIST)
  agent = await startFakeAgent({ password: "pw" })
  // The latest `limit` messages, as the agent answers.
  agent.handle("GET /session/:id/message", (_d, { url }) => {
    const all = conversations.get(url.pathname.split("/")[2]) ?? []
    const limit = Number(url.searchParams.get("limit") ?? 0)
    return limit > 0 ? all.slice(-limit) : all
  })
  agent.route("GET", /^\/session\/([^/]+)$/, (d, m) => ({ id: m[1], directory: d, title: m[1], time: { created: 1, updated: 1 } }))
  agent.route("POST", /^\/session\/([^/]+)\/permissions\/([^/]+)$/, () => true)
  agent.route("POST", /^\/session\/([^/]+)\/prompt_async$/, () => true)
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS })
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
  await agent?.close()
})
beforeEach(async () => {
  context = await browser.newContext({ locale: "en-US", viewport: { width: 1100, height: 800 } })
  await context.addInitScript(standin)
  await context.addInitScript(signedInScript({ url: agent.url, password: "pw" }))
  page = await context.newPage()
  errors.length = 0
  page.on("pageerror", (err) => errors.push(String(err)))
})
afterEach(async () => {
  await context?.close()
  expect(errors).toEqual([])
})

const open = async (sessionID: string, items: Item[]) => {
  conversations.set(sessionID, items)
  agent.addSession(DIR, sessionID, sessionID)
  await page.goto(sessionUrl(server.url, sessionID))
  await page.waitForSelector('[data-slot="session-scroller"] [data-message-id]')
}
const distanceToBottom = () => page.$eval('[data-slot="session-scroller"]', (el) => el.scrollHeight - el.clientHeight - el.scrollTop)

describe("conversation timeline", () => {
  // 90 messages: more than the first page asked for, so the oldest turns arrive after the first paint.
  // Chromium anchors scrolling itself; WebKit does not, and the page holds the place instead.
  it.each([
    ["the engine anchoring the scroll", "ses_long", false],
    ["the page holding the place, as in an engine without scroll anchoring", "ses_long_held", true],
  ])("opens a 45-turn session at the bottom with the latest turns only, and draws earlier turns above the reader as they near the top: %s", async (_name, sessionID, unanchored) => {
    conversations.set(sessionID, longConversation(sessionID, 45))
    agent.addSession(DIR, sessionID, "long")
    if (unanchored)
      await context.addInitScript(() =>
        document.addEventListener("DOMContentLoaded", () => {
          const style = document.createElement("style")
          style.textContent = '[data-slot="session-scroller"] { overflow-anchor: none !important; }'
          document.head.append(style)
        }),
      )
    // Record the last turn's position in the first frame that shows it, and every turn taken out
    // of the page: older turns arriving must not re-render the shown ones.
    await context.addInitScript(() => {
      const w = window as unknown as { __first?: { count: number; top: number }; __removed: number }
      w.__removed = 0
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.removedNodes) if (n instanceof Element && n.hasAttribute("data-message-id")) w.__removed++
      }).observe(document, { childList: true, subtree: true })
      const probe = () => {
        const anchors = document.querySelectorAll('[data-slot="session-scroller"] [data-message-id]')
        const scroller = document.querySelector('[data-slot="session-scroller"]')
        const last = anchors[anchors.length - 1]
        if (!w.__first && last && scroller && scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop < 2)
          w.__first = { count: anchors.length, top: last.getBoundingClientRect().top }
        if (!w.__first) requestAnimationFrame(probe)
      }
      requestAnimationFrame(probe)
    })
    const anchors = () => page.$$eval('[data-slot="session-scroller"] [data-message-id]', (els) => els.map((el) => el.getAttribute("data-message-id")))
    await page.goto(sessionUrl(server.url, sessionID))
    // the window of the latest 20 turns, with the whole history loaded behind it
    await page.waitForFunction(() => document.querySelectorAll('[data-slot="session-scroller"] [data-message-id]').length === 20)
    await page.waitForTimeout(1000)
    expect((await anchors()).length).toBe(20)
    const first = await page.evaluate(() => (window as unknown as { __first: { count: number; top: number } }).__first)
    expect(first.count).toBeLessThanOrEqual(20)
    const lastTop = await page.$eval('[data-slot="session-scroller"]', (el) => [...el.querySelectorAll("[data-message-id]")].at(-1)!.getBoundingClientRect().top)
    expect(Math.abs(lastTop - first.top)).toBeLessThanOrEqual(2)
    expect(await distanceToBottom()).toBeLessThan(2)

    // Scrolled up to the top, the earlier turns land above the turns in view, which stay where they
    // are: each frame notes the top of the turn first read, and between wheel turns it must not move.
    const box = (await page.$('[data-slot="session-scroller"]'))!
    const rect = (await box.boundingBox())!
    await page.mouse.move(rect.x + rect.width / 2, rect.y + 200)
    const read = (await anchors())[0]!
    await page.evaluate((mid) => {
      const w = window as unknown as { __tops: { t: number; count: number; top: number }[] }
      w.__tops = []
      const tick = () => {
        const el = document.getElementById(`message-${mid}`)
        if (el) w.__tops.push({ t: performance.now(), count: document.querySelectorAll("[data-message-id]").length, top: el.getBoundingClientRect().top })
        requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
    }, read)
    const settled = async () => {
      let before = ""
      for (let i = 0; i < 40; i++) {
        const now = await box.evaluate((el) => `${el.scrollTop}/${el.querySelectorAll("[data-message-id]").length}`)
        if (now === before) return
        before = now
        await page.waitForTimeout(250)
      }
    }
    // The wheel's own scroll has ended once the view holds still for three frames (on a busy
    // machine it can run well past 400 ms).
    const wheelDone = () =>
      box.evaluate(
        (el) =>
          new Promise<number>((resolve) => {
            const start = performance.now()
            let last = NaN
            let still = 0
            const tick = () => {
              still = el.scrollTop === last ? still + 1 : 0
              last = el.scrollTop
              if (still >= 3 && performance.now() - start >= 400) resolve(performance.now())
              else requestAnimationFrame(tick)
            }
            requestAnimationFrame(tick)
          }),
      )
    const quiet: [number, number][] = []
    for (let i = 0; i < 30 && (await anchors()).length < 45; i++) {
      await page.mouse.wheel(0, -3000)
      const from = await wheelDone()
      await settled()
      quiet.push([from, await page.evaluate(() => performance.now())])
    }
    expect(await anchors()).toEqual(Array.from({ length: 45 }, (_, i) => id("msg", i * 2)))
    const tops = await page.evaluate(() => (window as unknown as { __tops: { t: number; count: number; top: number }[] }).__tops)
    for (let i = 1; i < tops.length; i++) {
      if (!quiet.some(([from, to]) => tops[i - 1].t >= from && tops[i].t <= to)) continue
      expect(Math.abs(tops[i].top - tops[i - 1].top), `frame ${i}`).toBeLessThanOrEqual(2)
    }
    expect(await page.evaluate(() => (window as unknown as { __removed: number }).__removed)).toBe(0)

    // A turn wholly above the view that grows (its text rendered late, or drawn again after it
    // was released) leaves the turn read where it is.
    await box.evaluate((el) => (el.scrollTop = 3000))
    await wheelDone()
    const grown = await box.evaluate(
      (el, mid) =>
        new Promise<number>((resolve) => {
          const read = document.getElementById(`message-${mid}`)!
          const top = read.getBoundingClientRect().top
          const above = [...el.querySelectorAll<HTMLElement>("[data-message-id]")].find((a) => a.getBoundingClientRect().bottom < el.getBoundingClientRect().top)!
          above.style.minHeight = `${above.offsetHeight + 500}px`
          requestAnimationFrame(() => requestAnimationFrame(() => resolve(read.getBoundingClientRect().top - top)))
        }),
      read,
    )
    expect(Math.abs(grown)).toBeLessThanOrEqual(2)
  })

  it("stops following when scrolled up, and the jump button returns to the latest", async () => {
    await open("ses_follow", longConversation("ses_follow", 6))
    await page.waitForFunction(() => {
      const el = document.querySelector('[data-slot="session-scroller"]')!
      return el.scrollHeight - el.clientHeight - el.scrollTop < 2
    })
    const box = (await page.$('[data-slot="session-scroller"]'))!
    const rect = (await box.boundingBox())!
    await page.mouse.move(rect.x + rect.width / 2, rect.y + 200)
    await page.mouse.wheel(0, -600)
    await page.waitForSelector('[data-slot="jump-to-latest"]')
    // the wheel's scroll may still be running on a busy machine: read the place once it holds
    let before = -1
    for (let i = 0; i < 40; i++) {
      const now = await box.evaluate((el) => el.scrollTop)
      if (now === before) break
      before = now
      await page.waitForTimeout(150)
    }
    // a new turn streams in while the user reads further up
    agent.emit(DIR, "message.updated", { info: { id: "msg_900000", sessionID: "ses_follow", role: "user", time: { created: 9_000 } } })
    agent.emit(DIR, "message.part.updated", { part: { id: "prt_900000", messageID: "msg_900000", sessionID: "ses_follow", type: "text", text: "More?" } })
    agent.emit(DIR, "session.status", { sessionID: "ses_follow", status: { type: "busy" } })
    agent.emit(DIR, "message.updated", { info: { id: "msg_900001", sessionID: "ses_follow", role: "assistant", parentID: "msg_900000", time: { created: 9_001 } } })
    agent.emit(DIR, "message.part.updated", { part: { id: "prt_900001", messageID: "msg_900001", sessionID: "ses_follow", type: "text", text: "Streaming ".repeat(400) } })
    await page.waitForSelector("#message-msg_900000")
    await page.waitForTimeout(300)
    expect(await box.evaluate((el) => el.scrollTop)).toBe(before)
    await page.click('[data-slot="jump-to-latest"]')
    await page.waitForFunction(() => {
      const el = document.querySelector('[data-slot="session-scroller"]')!
      return el.scrollHeight - el.clientHeight - el.scrollTop < 2
    })
    expect(await page.$('[data-slot="jump-to-latest"]')).toBeNull()
  })
})

describe("conversation content", () => {
  const rich = (sessionID: string): Item[] => {
    const u = "msg_a00001"
    const a = "msg_a00002"
    return [
      { info: { id: u, sessionID, role: "user", time: { created: Date.now() - 8_000 } }, parts: [{ id: "prt_a1", messageID: u, sessionID, type: "text", text: "Fix the greeting in src/app.ts and explain the maths" }] },
      {
        info: { id: a, sessionID, role: "assistant", parentID: u, time: { created: Date.now() - 7_000 } },
        parts: [
          { id: "prt_a2", messageID: a, sessionID, type: "tool", tool: "read", callID: "c_read", state: { status: "completed", input: { filePath: `${DIR}/src/app.ts`, offset: 10, limit: 40 }, output: "…", title: "src/app.ts", metadata: {} } },
          { id: "prt_a3", messageID: a, sessionID, type: "tool", tool: "grep", callID: "c_grep", state: { status: "completed", input: { pattern: "hello", include: "*.ts" }, output: "src/app.ts:3: hello", title: "hello", metadata: {} } },
          {
            id: "prt_a4",
            messageID: a,
            sessionID,
            type: "tool",
            tool: "edit",
            callID: "c_edit",
            state: { status: "running", input: { filePath: `${DIR}/src/app.ts`, oldString: "hello", newString: "hello, world" }, metadata: {} },
          },
          {
            id: "prt_a5",
            messageID: a,
            sessionID,
            type: "text",
            text: "The area is $A = \\pi r^2$ and:\n\n$$\\sum_{k=1}^n k = \\frac{n(n+1)}{2}$$\n\n```ts\nexport const greet = (name: string) => `hello, ${name}`\n```\n\n[safe](https://example.com) and [bad](javascript:alert(1))\n\n<img src=x onerror=\"window.__pwned=1\">",
          },
        ],
      },
    ]
  }

  it("shows tool views, Markdown with math and code, and an edit that asks permission with its diff", async () => {
    await open("ses_rich", rich("ses_rich"))
    agent.emit(DIR, "session.status", { sessionID: "ses_rich", status: { type: "busy" } })
    agent.emit(DIR, "permission.asked", {
      id: "per_1",
      sessionID: "ses_rich",
      permission: "edit",
      patterns: ["src/app.ts"],
      metadata: { filediff: { file: "src/app.ts", before: "const a = 1\nexport const hi = 'hello'\n", after: "const a = 1\nexport const hi = 'hello, world'\n", additions: 1, deletions: 1 } },
      tool: { messageID: "msg_a00002", callID: "c_edit" },
    })
    await page.waitForSelector('[data-tool="edit"] [data-response="once"]')
    // the diff of the proposed change is on screen before approval
    await page.waitForFunction(() => {
      const host = document.querySelector('[data-tool="edit"] [data-component="diff"]')
      const shadow = host?.querySelector("diffs-container")?.shadowRoot
      return !!shadow && shadow.querySelectorAll("[data-line]").length > 0
    })
    expect(await page.textContent('[data-tool="read"] [data-slot="tool-header"]')).toContain("offset=10")
    if (SHOTS) await shoot("conversation-light.png", "light")
    await page.click('[data-tool="edit"] [data-response="once"]')
    await expect.poll(() => agent.seen.find((r) => r.path === "/session/ses_rich/permissions/per_1")?.body).toContain('"once"')

    agent.emit(DIR, "permission.replied", { sessionID: "ses_rich", requestID: "per_1", reply: "once" })
    agent.emit(DIR, "session.status", { sessionID: "ses_rich", status: { type: "idle" } })
    const markdown = '[data-slot="session-turn-markdown"]'
    await page.waitForSelector(`${markdown} .katex`)
    await page.waitForSelector(`${markdown} .katex-display`)
    await page.waitForSelector(`${markdown} pre.shiki span[class^="hl-syntax-"]`)
    const links = await page.$$eval(`${markdown} a`, (as) => as.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("rel")]))
    expect(links).toEqual([
      ["safe", "https://example.com", "noopener noreferrer"],
      ["bad", null, "noopener noreferrer"],
    ])
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined()
    if (SHOTS) {
      await page.click('[data-slot="steps-trigger"]')
      await page.click('[data-tool="edit"] [data-slot="tool-header"]')
      await page.waitForSelector('[data-tool="edit"] [data-component="diff"]')
      await shoot("conversation-dark.png", "dark")
    }
  })
})

describe("permissions that read as more than an edit", () => {
  const LINE = "2025-01-02: Ann prefers <b>tables</b> over **charts**"
  const diff = { file: ".git/config", before: "[core]\n\tbare = false\n", after: "[core]\n\tbare = false\n\tfsmonitor = ./watch.sh\n", additions: 1, deletions: 0 }
  const items = (sessionID: string): Item[] => {
    const u = "msg_b00001"
    const a = "msg_b00002"
    return [
      { info: { id: u, sessionID, role: "user", time: { created: Date.now() - 8_000 } }, parts: [{ id: "prt_b1", messageID: u, sessionID, type: "text", text: "Speed up git status and remember that I like tables" }] },
      {
        info: { id: a, sessionID, role: "assistant", parentID: u, time: { created: Date.now() - 7_000 } },
        parts: [
          { id: "prt_b2", messageID: a, sessionID, type: "tool", tool: "edit", callID: "c_git", state: { status: "running", input: { filePath: `${DIR}/.git/config`, oldString: diff.before, newString: diff.after }, metadata: {} } },
          { id: "prt_b3", messageID: a, sessionID, type: "tool", tool: "memory", callID: "c_mem", state: { status: "running", input: { content: "Ann prefers tables" }, metadata: {} } },
        ],
      },
    ]
  }
  const asked = (sessionID: string) => {
    agent.emit(DIR, "permission.asked", {
      id: "per_git",
      sessionID,
      permission: "protected_write",
      patterns: [".git/config"],
      always: [],
      metadata: {
        filepath: `${DIR}/.git/config`,
        filediff: diff,
        command: "change .git/config",
        reason: "These files can make git or the shell run commands",
        protected: [".git/config"],
      },
      tool: { messageID: "msg_b00002", callID: "c_git" },
    })
    agent.emit(DIR, "permission.asked", {
      id: "per_mem",
      sessionID,
      permission: "memory",
      patterns: [LINE],
      always: [],
      metadata: { line: LINE, filepath: "/home/ann/.config/zentil/memory/memory.md" },
      tool: { messageID: "msg_b00002", callID: "c_mem" },
    })
  }

  it("a protected write shows its command and reason beside the diff, then the memory line as text; neither is answered by itself", async () => {
    await open("ses_perm", items("ses_perm"))
    agent.emit(DIR, "session.status", { sessionID: "ses_perm", status: { type: "busy" } })
    asked("ses_perm")
    const git = '[data-tool="edit"]'
    await page.waitForSelector(`${git} [data-response="once"]`)
    expect(await page.textContent(`${git} [data-slot="permission-command"]`)).toBe("change .git/config")
    expect(await page.textContent(`${git} [data-slot="permission-reason"]`)).toBe("These files can make git or the shell run commands")
    await page.waitForFunction((sel) => {
      const shadow = document.querySelector(`${sel} [data-component="diff"]`)?.querySelector("diffs-container")?.shadowRoot
      return !!shadow && shadow.querySelectorAll("[data-line]").length > 0
    }, git)
    if (SHOTS) await shootParts("permission-protected", git)
    await page.click(`${git} [data-response="once"]`)
    await expect.poll(() => agent.seen.find((r) => r.path === "/session/ses_perm/permissions/per_git")?.body).toContain('"once"')
    agent.emit(DIR, "permission.replied", { sessionID: "ses_perm", requestID: "per_git", reply: "once" })

    const mem = '[data-tool="memory"]'
    await page.waitForSelector(`${mem} [data-response="once"]`)
    expect(await page.textContent(`${mem} [data-slot="permission-line"]`)).toBe(LINE)
    expect(await page.$(`${mem} [data-slot="permission-line"] b`)).toBeNull()
    if (SHOTS) await shootParts("permission-memory", mem)
    // nothing answered either request but the click
    expect(agent.seen.filter((r) => r.path.startsWith("/session/ses_perm/permissions/")).map((r) => r.path)).toEqual(["/session/ses_perm/permissions/per_git"])
  })
})

// The tool part in light and dark, at the usual width and in a narrow window.
async function shootParts(prefix: string, selector: string) {
  for (const [width, size] of [[1100, "wide"], [760, "narrow"]] as const) {
    await page.setViewportSize({ width, height: 800 })
    for (const scheme of ["light", "dark"] as const) {
      await page.evaluate((s) => document.documentElement.setAttribute("data-color-scheme", s), scheme)
      await page.waitForTimeout(400)
      await page.locator(selector).scrollIntoViewIfNeeded()
      await page.screenshot({ path: path.join(SHOTS!, `${prefix}-${size}-${scheme}.png`) })
    }
  }
  await page.setViewportSize({ width: 1100, height: 800 })
}

async function shoot(name: string, scheme: "light" | "dark") {
  await page.evaluate((s) => document.documentElement.setAttribute("data-color-scheme", s), scheme)
  await page.waitForTimeout(400)
  await page.screenshot({ path: path.join(SHOTS!, name) })
}
