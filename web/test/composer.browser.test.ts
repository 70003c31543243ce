import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest"
import { Reply, startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

// The composer in Chromium against the loopback agent: caret and pills, lists,
// history, paste, IME, sending with rollback, model choice, undo/redo and the
// OAuth steps of the connect dialog.

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")
const DIR = "/home/ann/proj"
const SESSION_PATH = (id: string) => "/" + Buffer.from(DIR).toString("base64url") + "/session/" + id

const providers = {
  all: [
    {
      id: "local",
      name: "Local",
      models: {
        small: { id: "small", name: "Small", variants: { low: {}, high: {} } },
        big: { id: "big", name: "Big" },
      },
    },
  ],
  connected: ["local"],
  default: { local: "small" },
}

type Body = Record<string, unknown>
let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>
let browser: Browser
let context: BrowserContext
let page: Page
const errors: string[] = []
let sent: { path: string; body: Body }[] = []
let refuseNext = false
let holdReplies: Promise<void> | undefined
let messages: { info: Body; parts: Body[] }[] = []
let revert: string | undefined

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  server = await serve(DIST)
  const session = () => ({ id: "ses_1", directory: DIR, title: "Talk", time: { created: 1, updated: 1 }, ...(revert ? { revert: { messageID: revert } } : {}) })
  const record = (p: string) => (_d: string, body: unknown, url: URL) => {
    sent.push({ path: p === "*" ? url.pathname : p, body: (body ?? {}) as Body })
  }
  agent = await startFakeAgent({
    routes: {
      "GET /provider": () => providers,
      "GET /agent": () => [
        { name: "build", mode: "primary" },
        { name: "plan", mode: "primary" },
        { name: "helper", mode: "subagent" },
      ],
      "GET /command": () => [{ name: "review", description: "Review changes", source: "command" }],
      "GET /session": () => [session()],
      "GET /session/:id": () => session(),
      "GET /session/:id/message": () => messages,
      "GET /find/file": (_d, _b, url) => ["src/app.ts", "src/main.ts", "README.md"].filter((f) => f.includes(url.searchParams.get("query") ?? "")),
      "POST /session/:id/message": async (d, body, url) => {
        record("*")(d, body, url)
        if (holdReplies) await holdReplies
        if (refuseNext) {
          refuseNext = false
          return new Reply(400, { name: "BadRequest", data: { message: "The model refused" } })
        }
        return { info: {}, parts: [] }
      },
      "POST /session/:id/command": (d, b, u) => record("*")(d, b, u),
      "POST /session/:id/shell": (d, b, u) => record("*")(d, b, u),
      "POST /session/:id/revert": (d, body, url) => {
        record("*")(d, body, url)
        revert = (body as Body).messageID as string
        agent.emit(DIR, "session.updated", { info: session() })
        return session()
      },
      "POST /session/:id/unrevert": (d, body, url) => {
        record("*")(d, body, url)
        revert = undefined
        agent.emit(DIR, "session.updated", { info: session() })
        return session()
      },
      "GET /provider/auth": () => ({ local: [{ type: "oauth", label: "Code sign-in" }, { type: "oauth", label: "Device sign-in" }] }),
      "POST /provider/:id/oauth/authorize": (_d, body) =>
        (body as Body).method === 0
          ? { method: "code", url: "https://auth.example/code", instructions: "" }
          : { method: "auto", url: "https://auth.example/device", instructions: "Enter code: ABCD-1234" },
      "POST /provider/:id/oauth/callback": async (d, body, url) => {
        record("*")(d, body, url)
        // the "auto" method: the server answers once the user has signed in elsewhere
        if ((body as Body).code === undefined) return new Promise((resolve) => setTimeout(() => resolve(true), 1500))
        return (body as Body).code === "good" ? true : new Reply(400, { data: { message: "Code rejected" } })
      },
    },
  })
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS })
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
  await agent?.close()
})

beforeEach(async () => {
  sent = []
  refuseNext = false
  holdReplies = undefined
  revert = undefined
  messages = []
  context = await browser.newContext({ locale: "en-US" })
  await context.addInitScript(standin)
  await context.addInitScript(signedInScript({ url: agent.url }))
  page = await context.newPage()
  page.setDefaultTimeout(30_000)
  errors.length = 0
  page.on("pageerror", (err) => errors.push(String(err)))
  await page.goto(server.url.replace(/\/$/, "") + SESSION_PATH("ses_1"))
  await page.waitForSelector('[data-component="prompt-input"]')
  await page.waitForFunction(() => document.querySelector('[data-slot="model-name"]')?.textContent === "Small")
})
afterEach(async () => {
  await context?.close()
  expect(errors).toEqual([])
})

const box = '[data-component="prompt-input"]'
const editor = () =>
  page.evaluate((sel) => {
    const el = document.querySelector(sel)!
    const sel2 = window.getSelection()!
    const range = sel2.rangeCount ? sel2.getRangeAt(0) : undefined
    let caret = -1
    if (range && el.contains(range.startContainer)) {
      const before = document.createRange()
      before.selectNodeContents(el)
      before.setEnd(range.startContainer, range.startOffset)
      const frag = before.cloneContents()
      const walk = (n: Node): number =>
        n.nodeType === 3 ? (n.textContent ?? "").replace(/\u200B/g, "").length : n.nodeName === "BR" ? 1 : Array.from(n.childNodes).reduce((a, c) => a + walk(c), 0)
      caret = walk(frag)
    }
    return {
      html: el.innerHTML,
      text: Array.from(el.childNodes).map((n) => (n.nodeName === "BR" ? "\n" : (n.textContent ?? "").replace(/\u200B/g, ""))).join(""),
      pills: Array.from(el.querySelectorAll("[data-type]")).map((p) => `${(p as HTMLElement).dataset.type}:${p.textContent}`),
      caret,
    }
  }, box)
const waitSent = async (n: number) => {
  await expect.poll(() => sent.length).toBeGreaterThanOrEqual(n)
  return sent[n - 1]
}

describe("composer in a browser", () => {
  it("a file mention becomes a pill followed by a space and a fresh @ reopens the list", async () => {
    await page.click(box)
    await page.keyboard.type("look at @ma")
    await page.waitForSelector('[data-slot="prompt-popover"][data-kind="at"] [data-slot="popover-item"]')
    await expect.poll(async () => page.locator('[data-slot="popover-item"]').allTextContents()).toEqual(["src/main.ts"])
    await page.keyboard.press("Enter")
    await expect.poll(async () => (await editor()).text).toBe("look at @src/main.ts @")
    const state = await editor()
    expect(state.pills).toEqual(["file:@src/main.ts"])
    expect(state.caret).toBe(state.text.length)
    await page.waitForSelector('[data-slot="prompt-popover"][data-kind="at"]')
    await page.keyboard.press("Backspace")
    await page.keyboard.press("Enter")
    const request = await waitSent(1)
    const parts = request.body.parts as Body[]
    expect(parts.map((p) => p.type)).toEqual(["text", "file"])
    expect(parts[1]).toMatchObject({ url: `file://${DIR}/src/main.ts`, source: { text: { value: "@src/main.ts", start: 8, end: 20 } } })
  })

  it("Shift+Enter makes lines; an empty line is a zero-width space and the caret follows", async () => {
    await page.click(box)
    await page.keyboard.type("one")
    await page.keyboard.press("Shift+Enter")
    await page.keyboard.press("Shift+Enter")
    await page.keyboard.type("three")
    const state = await editor()
    expect(state.text).toBe("one\n\nthree")
    expect(state.html).toContain("\u200B")
    expect(state.caret).toBe(10)
    expect(sent).toEqual([])
  })

  it("sends at once, shows the message, and brings the text back when the server refuses", async () => {
    await page.click(box)
    await page.keyboard.type("first prompt")
    await page.keyboard.press("Enter")
    const first = await waitSent(1)
    expect(first.body).toMatchObject({ agent: "build", model: { providerID: "local", modelID: "small" } })
    await page.waitForSelector('[data-slot="user-body"]')
    expect((await editor()).text).toBe("")

    refuseNext = true
    await page.keyboard.type("second prompt")
    await page.keyboard.press("Enter")
    await waitSent(2)
    await expect.poll(async () => (await editor()).text).toBe("second prompt")
    await page.waitForSelector('[data-component="toast"]:has-text("The model refused")')
    expect(await page.locator('[data-slot="user-body"]').count()).toBe(1)
  })

  it("a suggestion of the new-session view replaces the draft, caret at its end, and sends nothing", async () => {
    await page.goto(server.url.replace(/\/$/, "") + "/" + Buffer.from(DIR).toString("base64url") + "/session")
    await page.waitForSelector('[data-component="new-session-view"] [data-slot="suggestion"]')
    await page.click(box)
    await page.keyboard.type("my draft")
    await expect.poll(async () => (await editor()).text).toBe("my draft")
    const before = agent.seen.filter((r) => r.method === "POST").length
    await page.click('[data-slot="suggestion"]:has-text("Help me write a report")')
    await expect.poll(async () => (await editor()).text).toBe("Help me write a report")
    expect((await editor()).caret).toBe("Help me write a report".length)
    // the editor keeps the focus: typing goes on at the end
    await page.keyboard.type(" today")
    await expect.poll(async () => (await editor()).text).toBe("Help me write a report today")
    expect(agent.seen.filter((r) => r.method === "POST").length).toBe(before)
    expect(sent).toEqual([])
    expect(await page.locator('[data-slot="user-body"]').count()).toBe(0)
  })

  it("the new-session view's folder switch opens the folder chosen in the native picker", async () => {
    const other = "/home/ann/other"
    await page.goto(server.url.replace(/\/$/, "") + "/" + Buffer.from(DIR).toString("base64url") + "/session")
    await page.waitForSelector('[data-component="new-session-view"]')
    // the home folder, once the server has named it, is shown as "~"
    await page.waitForFunction(() => document.querySelector('[data-slot="new-session-path"]')?.textContent === "~/proj")
    await page.evaluate((d) => ((window as unknown as { __STANDIN_PICK__: string[] }).__STANDIN_PICK__ = d), [other])
    await page.click('[data-action="new-session-switch-directory"]')
    await page.click('[data-action="safety-confirm"]')
    await page.waitForFunction((p) => location.pathname.startsWith(p), "/" + Buffer.from(other).toString("base64url"))
    await page.waitForSelector(`[data-slot="rail-project"][data-worktree="${other}"]`)
  })

  it("arrow keys walk the history and come back to the draft", async () => {
    await page.click(box)
    for (const text of ["alpha", "beta"]) {
      await page.keyboard.type(text)
      await page.keyboard.press("Enter")
    }
    await waitSent(2)
    await page.keyboard.type("draft")
    await page.keyboard.press("ArrowUp")
    await expect.poll(async () => (await editor()).text).toBe("beta")
    expect((await editor()).caret).toBe(0)
    await page.keyboard.press("ArrowUp")
    await expect.poll(async () => (await editor()).text).toBe("alpha")
    await page.keyboard.press("ArrowDown")
    await expect.poll(async () => (await editor()).text).toBe("beta")
    await page.keyboard.press("ArrowDown")
    await expect.poll(async () => (await editor()).text).toBe("draft")
  })

  it("a second prompt is sent while the first one's request is still unanswered", async () => {
    let release!: () => void
    holdReplies = new Promise((resolve) => (release = resolve))
    await page.click(box)
    await page.keyboard.type("first")
    await page.keyboard.press("Enter")
    await waitSent(1)
    await expect.poll(async () => (await editor()).text).toBe("")
    await page.keyboard.type("second")
    await page.keyboard.press("Enter")
    const second = await waitSent(2)
    release()
    expect(JSON.stringify(second.body.parts)).toContain("second")
    expect((await editor()).text).toBe("")
  })

  it("Up inside the first of two lines moves the caret instead of recalling history", async () => {
    await page.click(box)
    await page.keyboard.type("old")
    await page.keyboard.press("Enter")
    await waitSent(1)
    await page.keyboard.type("abcd")
    await page.keyboard.press("Shift+Enter")
    await page.keyboard.type("efgh")
    await page.keyboard.press("ArrowUp")
    await page.keyboard.press("ArrowLeft")
    await page.keyboard.press("ArrowUp")
    expect((await editor()).text).toBe("abcd\nefgh")
  })

  it("pasting rich text inserts plain text; an unsupported file is refused with a toast", async () => {
    await page.click(box)
    await page.evaluate((sel) => {
      const data = new DataTransfer()
      data.setData("text/html", "<b>bold</b> <img src=x onerror=alert(1)>")
      data.setData("text/plain", "bold text")
      document.querySelector(sel)!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }))
    }, box)
    const state = await editor()
    expect(state.text).toBe("bold text")
    expect(state.html).not.toContain("<b>")
    await page.evaluate((sel) => {
      const data = new DataTransfer()
      data.items.add(new File(["PK"], "a.zip", { type: "application/zip" }))
      document.querySelector(sel)!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }))
    }, box)
    await page.waitForSelector('[data-component="toast"]:has-text("Unsupported paste")')
    await page.evaluate((sel) => {
      const data = new DataTransfer()
      data.items.add(new File([new Uint8Array([137, 80, 78, 71])], "shot.png", { type: "image/png" }))
      data.items.add(new File(["PK"], "a.zip", { type: "application/zip" }))
      document.querySelector(sel)!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }))
    }, box)
    await page.waitForSelector('[data-slot="attachment"][title="shot.png"]')
    expect((await editor()).text).toBe("bold text")
  })

  it("Enter while an input method composes does not send; ! at the start enters shell mode", async () => {
    await page.click(box)
    await page.evaluate((sel) => {
      const el = document.querySelector(sel)!
      el.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }))
      el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, isComposing: true }))
      el.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "你好" }))
    }, box)
    await page.keyboard.type("你好!")
    expect(sent).toEqual([])
    expect((await editor()).text).toBe("你好!")
    await page.keyboard.press("Home")
    await page.keyboard.type("!")
    await page.waitForSelector('[data-component="prompt-composer"][data-mode="shell"]')
    expect((await editor()).text).toBe("你好!")
    await page.keyboard.press("Control+a")
    await page.keyboard.press("Backspace")
    await page.keyboard.type("ls -la")
    await page.keyboard.press("Enter")
    const shell = await waitSent(1)
    expect(shell.path).toBe("/session/ses_1/shell")
    expect(shell.body).toMatchObject({ command: "ls -la", agent: "build" })
  })

  it("a model chosen in the picker is used by the next request; the effort button cycles", async () => {
    await page.click('[data-slot="variant-button"]')
    await expect.poll(() => page.locator('[data-slot="variant-label"]').textContent()).toBe("Low")
    await page.click('[data-slot="model-button"]')
    await page.click('[data-component="model-popover"] [data-model="big"]')
    await expect.poll(() => page.locator('[data-slot="model-name"]').textContent()).toBe("Big")
    await page.click(box)
    await page.keyboard.type("now with big")
    await page.keyboard.press("Enter")
    const request = await waitSent(1)
    expect(request.body.model).toEqual({ providerID: "local", modelID: "big" })
  })

  it("/undo reverts the last exchange and puts its text back; /redo unreverts", async () => {
    messages = [
      { info: { id: "msg_001", sessionID: "ses_1", role: "user", time: { created: 1 } }, parts: [{ id: "prt_1", messageID: "msg_001", type: "text", text: "first" }] },
      { info: { id: "msg_002", sessionID: "ses_1", role: "assistant", time: { created: 2 } }, parts: [] },
      { info: { id: "msg_003", sessionID: "ses_1", role: "user", time: { created: 3 } }, parts: [{ id: "prt_3", messageID: "msg_003", type: "text", text: "second" }] },
    ]
    await page.reload()
    await page.waitForSelector('[data-message-id="msg_003"]')
    await page.click(box)
    await page.keyboard.type("/undo")
    await page.waitForSelector('[data-slot="prompt-popover"][data-kind="slash"]')
    await page.keyboard.press("Enter")
    const undo = await waitSent(1)
    expect(undo).toEqual({ path: "/session/ses_1/revert", body: { messageID: "msg_003" } })
    await expect.poll(async () => (await editor()).text).toBe("second")
    await page.keyboard.press("Control+a")
    await page.keyboard.press("Backspace")
    await page.keyboard.type("/redo")
    await page.waitForSelector('[data-slot="popover-item"]:has-text("/redo")')
    await page.keyboard.press("Enter")
    const redo = await waitSent(2)
    expect(redo.path).toBe("/session/ses_1/unrevert")
    await expect.poll(async () => (await editor()).text).toBe("")
    // a command that only opens a dialog leaves no "/fork" behind
    await page.keyboard.type("/fork")
    await page.waitForSelector('[data-slot="popover-item"]:has-text("/fork")')
    await page.keyboard.press("Enter")
    await page.waitForSelector('[data-slot="fork-list"]')
    expect((await editor()).text).toBe("")
    await page.keyboard.press("Escape")
    await page.waitForSelector('[data-slot="fork-list"]', { state: "detached" })
    // redo from the palette clears the undone text it finds still in the editor
    await page.click(box)
    await page.keyboard.type("/undo")
    await page.waitForSelector('[data-slot="popover-item"]:has-text("/undo")')
    await page.keyboard.press("Enter")
    await waitSent(3)
    await expect.poll(async () => (await editor()).text).toBe("second")
    await page.keyboard.press("Control+Shift+p")
    await page.waitForSelector('[data-component="dialog-select-file"][data-mode="palette"]')
    await page.keyboard.type("Redo")
    await page.waitForSelector('[data-slot="list-item"][data-key="command:session.redo"]')
    await page.keyboard.press("Enter")
    expect((await waitSent(4)).path).toBe("/session/ses_1/unrevert")
    await expect.poll(async () => (await editor()).text).toBe("")
  })

  it("connecting by OAuth: code form after the minimum wait, back to the methods, and the auto code", async () => {
    await page.evaluate(() => {
      window.open = () => null
    })
    await page.click('[data-slot="model-button"]')
    await page.click('[data-component="model-popover"] [aria-label="Connect provider"]')
    await page.click('[data-slot="provider-row"][data-provider="local"]')
    // The pending state is noted by the page itself: on a busy machine the click can take longer
    // to return than the state lasts.
    await page.evaluate(() => {
      const w = window as unknown as { __pending?: boolean }
      const seen = () => [...document.querySelectorAll('[data-slot="status"]')].some((el) => el.textContent?.includes("Authorization in progress..."))
      new MutationObserver((_records, observer) => {
        if (!seen()) return
        w.__pending = true
        observer.disconnect()
      }).observe(document.body, { childList: true, subtree: true, characterData: true })
    })
    // timed from before the click: on a busy machine the click itself can take a while to return
    const started = Date.now()
    await page.click('[data-slot="method"]:has-text("Code sign-in")')
    await page.waitForSelector('[data-slot="code-form"]')
    expect(Date.now() - started).toBeGreaterThan(950)
    expect(await page.evaluate(() => (window as unknown as { __pending?: boolean }).__pending)).toBe(true)
    await page.fill('input[name="code"]', "bad")
    await page.click('[data-slot="code-form"] button[type="submit"]')
    await page.waitForSelector('[data-slot="field-error"]:has-text("Code rejected")')
    await page.click('[aria-label="Back"]')
    await page.waitForSelector('[data-slot="method"]:has-text("Device sign-in")')
    await page.click('[data-slot="method"]:has-text("Device sign-in")')
    await expect.poll(() => page.locator('[data-slot="confirmation-code"]').inputValue()).toBe("ABCD-1234")
    await page.waitForSelector('[data-component="toast"]:has-text("Local connected")')
    expect(sent.filter((r) => r.path.endsWith("/oauth/callback")).map((r) => r.body)).toEqual([{ method: 0, code: "bad" }, { method: 1 }])
  })
})
