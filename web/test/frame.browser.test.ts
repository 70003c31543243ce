import fs from "node:fs"
import os from "node:os"
import path from "node:path"
import { chromium, type BrowserContext, type Page } from "playwright-core"
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest"
import { startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

// The project frame in Chromium against a loopback agent: opening folders through the native
// picker, keyboard stepping through sessions, dragging workspaces, and what survives a restart of
// the browser with the same profile.

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")

const PLAIN = "/home/ann/notes"
const GIT = "/home/ann/repo"
const SANDBOX_A = "/home/ann/.worktrees/repo/alpha"
const SANDBOX_B = "/home/ann/.worktrees/repo/beta"

let server: Awaited<ReturnType<typeof serve>>
let agent: Awaited<ReturnType<typeof startFakeAgent>>
let profile: string
let context: BrowserContext | undefined
let page: Page
const errors: string[] = []

async function launch() {
  context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM, headless: true, args: FLAGS, locale: "en-US", viewport: { width: 1400, height: 900 } })
  await context.addInitScript(standin)
  await context.addInitScript(signedInScript({ url: agent.url }))
  page = context.pages()[0] ?? (await context.newPage())
  page.on("pageerror", (err) => errors.push(String(err)))
  await page.goto(server.url)
  await page.waitForSelector('[data-component="project-shell"]')
}

async function restart() {
  await context?.close()
  await launch()
}

/** Opens folders through the native folder picker (the agent is local). */
async function pick(dirs: string[]) {
  await page.evaluate((d) => ((window as unknown as { __STANDIN_PICK__: string[] }).__STANDIN_PICK__ = d), dirs)
  await page.keyboard.press("Control+o")
}

const sessionIds = () => page.$$eval('[data-component="sidebar"] [data-session]', (els) => els.map((el) => (el as HTMLElement).dataset.session))
const currentSession = () => page.evaluate(() => /\/session\/([^/]+)/.exec(location.pathname)?.[1])
/** A value of `agentry.global.dat` as the page's batched store writes have left it. */
const stored = (key: string) =>
  page.evaluate((k) => {
    const raw = (window as any).__ZENTIL_STANDIN__.read("agentry.global.dat")[k]
    return typeof raw === "string" ? JSON.parse(raw) : undefined
  }, key)
const workspaceOrder = () => page.$$eval('[data-component="workspace"]', (els) => els.map((el) => (el as HTMLElement).dataset.directory))

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  server = await serve(DIST)
  agent = await startFakeAgent()
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "zentil-frame-"))
  const old = Date.now() - 3_600_000
  agent.createSession(PLAIN, "ses_a", "Alpha notes", { updated: old })
  agent.createSession(PLAIN, "ses_b", "Beta notes", { updated: old - 1000 })
  agent.createSession(PLAIN, "ses_c", "Gamma notes", { updated: old - 2000 })
  agent.createSession(PLAIN, "ses_c1", "Gamma child", { parentID: "ses_c" })
  agent.handle("GET /project", () => [
    { id: "p_repo", worktree: GIT, vcs: "git", sandboxes: [SANDBOX_A, SANDBOX_B], time: { created: 1, updated: 2 } },
  ])
  agent.handle("GET /project/current", (directory) =>
    directory === GIT || directory.startsWith("/home/ann/.worktrees/repo/")
      ? { id: "p_repo", worktree: GIT, vcs: "git", sandboxes: [SANDBOX_A, SANDBOX_B] }
      : { id: "p_" + Buffer.from(directory).toString("hex").slice(0, 8), worktree: directory },
  )
  await launch()
})
afterAll(async () => {
  await context?.close()
  await server?.close()
  await agent?.close()
  fs.rmSync(profile, { recursive: true, force: true })
})
afterEach(() => {
  expect(errors).toEqual([])
})

// Opening a session loads the conversation and composer chunks, slow on a busy machine.
describe("project frame", () => {
  it("a new folder shows the safety notice once; after a restart it opens at once", async () => {
    await pick([PLAIN])
    await page.waitForSelector('[data-component="safety-notice"]')
    expect(await page.textContent('[data-component="safety-notice"]')).toContain("使用须知")
    await page.click('[data-action="safety-confirm"]')
    await page.waitForSelector(`[data-slot="rail-project"][data-worktree="${PLAIN}"]`)

    await restart()
    await pick([PLAIN])
    await page.waitForFunction((dir) => location.pathname.startsWith("/" + btoa(dir).replace(/=+$/, "").replace(/\//g, "_").replace(/\+/g, "-")), PLAIN)
    expect(await page.$('[data-component="safety-notice"]')).toBeNull()
  }, 90_000)

  it("steps through the sidebar's sessions with Alt+arrows, wrapping at the ends", async () => {
    if (!(await page.$('[data-component="sidebar"]'))) await page.keyboard.press("Control+b")
    await page.waitForFunction(() => document.querySelectorAll('[data-component="sidebar"] [data-session]').length === 3)
    expect(await sessionIds()).toEqual(["ses_a", "ses_b", "ses_c"])

    const steps: [string, string][] = [
      ["Alt+ArrowDown", "ses_a"],
      ["Alt+ArrowDown", "ses_b"],
      ["Alt+ArrowUp", "ses_a"],
      ["Alt+ArrowUp", "ses_c"],
      ["Alt+ArrowDown", "ses_a"],
    ]
    for (const [key, expected] of steps) {
      await page.keyboard.press(key)
      await page.waitForFunction((id) => location.pathname.endsWith(`/session/${id}`), expected)
      expect(await currentSession()).toBe(expected)
    }
  })

  it("deleting a session with a sub-session removes both; archiving moves to the neighbour", async () => {
    await page.click('[data-session="ses_c"] a')
    await page.waitForFunction(() => location.pathname.endsWith("/session/ses_c"))
    await page.hover('[data-session="ses_c"]')
    // the row's preview opens after a second of hovering, and leaves its menu button free
    await page.waitForSelector('[data-component="session-hover-card"]')
    await page.click('[data-session="ses_c"] [data-slot="session-menu"]', { timeout: 5000 })
    await page.click('[data-action="delete"]')
    await page.click('[data-action="confirm-delete"]')
    await page.waitForFunction(() => !document.querySelector('[data-session="ses_c"]'))
    expect(await currentSession()).toBe("ses_b")
    // keybinds are off while a dialog is open, and the confirmation may still be closing
    await page.waitForSelector('[data-action="confirm-delete"]', { state: "detached" })
    await page.waitForFunction(() => !document.querySelector('[data-component="dialog"]'))

    await page.keyboard.press("Control+Shift+Backspace")
    await page.waitForFunction(() => !document.querySelector('[data-component="sidebar"] [data-session="ses_b"]'))
    expect(await sessionIds()).toEqual(["ses_a"])
    expect(await currentSession()).toBe("ses_a")
  })

  it("renames a session in place with Enter; Escape keeps the title", async () => {
    await page.dblclick('[data-session="ses_a"] [data-slot="session-title"]')
    await page.waitForSelector('[data-slot="inline-editor"]')
    await page.keyboard.press("Control+a")
    await page.keyboard.type("Renamed 📝 ملاحظات")
    await page.keyboard.press("Enter")
    await page.waitForFunction(() => document.querySelector('[data-session="ses_a"] [data-slot="session-title"]')?.textContent === "Renamed 📝 ملاحظات")
    // the title changes at once; the request follows
    await expect.poll(() => agent.seen.some((r) => r.method === "PATCH" && r.body.includes("Renamed"))).toBe(true)

    await page.dblclick('[data-session="ses_a"] [data-slot="session-title"]')
    await page.waitForSelector('[data-slot="inline-editor"]')
    await page.keyboard.type(" more")
    await page.keyboard.press("Escape")
    expect(await page.textContent('[data-session="ses_a"] [data-slot="session-title"]')).toBe("Renamed 📝 ملاحظات")
  })

  it("drags a workspace into a new order that survives a restart", async () => {
    await pick([GIT])
    await page.waitForSelector('[data-action="safety-confirm"]')
    await page.click('[data-action="safety-confirm"]')
    await page.waitForSelector(`[data-component="project-panel"][data-worktree="${GIT}"]`)
    await page.click('[data-slot="project-menu"]')
    await page.click('[data-action="toggle-workspaces"]')
    await page.waitForFunction(() => document.querySelectorAll('[data-component="workspace"]').length === 3)
    expect(await workspaceOrder()).toEqual([GIT, SANDBOX_A, SANDBOX_B])

    const from = (await page.locator(`[data-component="workspace"][data-directory="${SANDBOX_B}"] [data-slot="workspace-header"]`).boundingBox())!
    const to = (await page.locator(`[data-component="workspace"][data-directory="${SANDBOX_A}"] [data-slot="workspace-header"]`).boundingBox())!
    await page.mouse.move(from.x + 40, from.y + from.height / 2)
    await page.mouse.down()
    for (let i = 1; i <= 10; i++) await page.mouse.move(from.x + 40, from.y + from.height / 2 + ((to.y - from.y) * i) / 10)
    await page.mouse.up()
    await page.waitForFunction(
      ([a, b]) => {
        const order = [...document.querySelectorAll<HTMLElement>('[data-component="workspace"]')].map((el) => el.dataset.directory)
        return order.indexOf(b) < order.indexOf(a)
      },
      [SANDBOX_A, SANDBOX_B],
    )
    expect(await workspaceOrder()).toEqual([GIT, SANDBOX_B, SANDBOX_A])
    // store writes are batched; closing the browser must not race them
    await expect.poll(async () => (await stored("layout.page"))?.workspaceOrder?.[GIT]).toEqual([GIT, SANDBOX_B, SANDBOX_A])

    await restart()
    await page.click(`[data-slot="rail-project"][data-worktree="${GIT}"]`)
    if (!(await page.$('[data-component="sidebar"]'))) await page.keyboard.press("Control+b")
    await page.waitForFunction(() => document.querySelectorAll('[data-component="workspace"]').length === 3)
    expect(await workspaceOrder()).toEqual([GIT, SANDBOX_B, SANDBOX_A])
  }, 90_000)

  it("a new workspace shows pending right after the root and a failure shows its message", async () => {
    const NEW = "/home/ann/.worktrees/repo/gamma"
    agent.handle("POST /experimental/worktree", () => ({ name: "gamma", branch: "gamma", directory: NEW }))
    await page.click('[data-action="new-workspace"]')
    await page.waitForFunction((dir) => document.querySelector(`[data-component="workspace"][data-directory="${dir}"][data-busy]`), NEW)
    expect((await workspaceOrder()).slice(0, 2)).toEqual([GIT, NEW])
    agent.emit(NEW, { type: "worktree.failed", properties: { directory: NEW, message: "start script exited with 1" } })
    await page.waitForSelector(`[data-component="workspace"][data-directory="${NEW}"] [data-slot="workspace-failed"]`)
    expect(await page.textContent(`[data-component="workspace"][data-directory="${NEW}"] [data-slot="workspace-failed"]`)).toBe("start script exited with 1")
    expect(await page.$(`[data-component="workspace"][data-directory="${NEW}"][data-busy]`)).toBeNull()
  })
})
