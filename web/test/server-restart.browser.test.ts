// The page follows the agent server the shell restarts after a crash: a new address and password,
// announced by "agent-server-restarted" or learnt from `ensure_server_ready` once the event stream
// is lost, and the start-failure view when the shell gives up.
import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest"
import { startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")
const DIRECTORY = "/home/ann/project"
const PROJECT_PATH = "/" + Buffer.from(DIRECTORY).toString("base64url") + "/session"
const basic = (password: string) => "Basic " + Buffer.from("agentry:" + password).toString("base64")

type Agent = Awaited<ReturnType<typeof startFakeAgent>>
let server: Awaited<ReturnType<typeof serve>>
let browser: Browser
let context: BrowserContext
let page: Page
let agents: Agent[] = []
const errors: string[] = []

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  server = await serve(DIST)
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS })
})
afterAll(async () => {
  await browser?.close()
  await server?.close()
})

const startAgent = async (password: string) => {
  const agent = await startFakeAgent({ password })
  agents.push(agent)
  return agent
}

// The page on a project, live on the first server.
beforeEach(async () => {
  errors.length = 0
  const first = await startAgent("first-secret")
  context = await browser.newContext({ locale: "en-US" })
  await context.addInitScript(standin)
  await context.addInitScript(signedInScript({ url: first.url, password: "first-secret" }))
  page = await context.newPage()
  page.on("pageerror", (err) => errors.push(String(err)))
  await page.goto(server.url.replace(/\/$/, "") + PROJECT_PATH)
  await page.locator('[data-component="project"]').waitFor()
  await streamOpen(first, "first-secret")
  first.createSession(DIRECTORY, "ses_a", "on the first server")
  await page.getByText("on the first server").waitFor()
})
afterEach(async () => {
  await context?.close()
  for (const agent of agents) await agent.close().catch(() => {})
  agents = []
  expect(errors).toEqual([])
})

/** Waits until the page reads the agent's event stream with the agent's password. */
const streamOpen = (agent: Agent, password: string) =>
  expect
    .poll(() => agent.seen.some((r) => r.path === "/global/event" && r.authorization === basic(password)), { timeout: 45000 })
    .toBe(true)

/** The first server crashes; the shell has a new one on another port with another password. */
async function crashAndRestart() {
  const [first] = agents
  const second = await startAgent("second-secret")
  // made before the page moves, so the page finds it whether its listing or the event comes first
  second.createSession(DIRECTORY, "ses_b", "on the restarted server")
  await first.close()
  await page.evaluate((agent) => ((window as any).__STANDIN_AGENT__ = agent), { url: second.url, password: "second-secret" })
  return second
}

const asked = () => page.evaluate(() => (window as any).__ZENTIL_STANDIN__.calls.filter((c: string) => c === "ensure_server_ready").length)

async function expectLiveOn(agent: Agent) {
  await streamOpen(agent, "second-secret")
  await page.getByText("on the restarted server").waitFor()
  expect(await page.evaluate(() => location.pathname)).toBe(PROJECT_PATH)
  expect(agent.seen.filter((r) => r.path !== "/global/health").every((r) => r.authorization === basic("second-secret"))).toBe(true)
}

// A reconnection takes a few seconds of retries; a loaded machine stretches them.
describe("agent server restarted by the shell", () => {
  it("on the restart event the page moves to the new server and stays on its project", async () => {
    const second = await crashAndRestart()
    await page.evaluate((data) => (window as any).__ZENTIL_IPC__.emit("agent-server-restarted", data), {
      url: second.url,
      password: "second-secret",
    })
    await expectLiveOn(second)
    expect(await asked()).toBe(1)
  })

  it("when the event stream stays gone, the page asks ensure_server_ready again and reconnects", async () => {
    const second = await crashAndRestart()
    await expectLiveOn(second)
    expect(await asked()).toBe(2)
  })

  it("an error text from ensure_server_ready (a second crash) shows the start-failure view with its restart button", async () => {
    const [first] = agents
    await page.evaluate(() => ((window as any).__STANDIN_AGENT_ERROR__ = "Zentil Server crashed twice within a minute"))
    await first.close()
    const failed = page.locator('[data-component="server-gate"][data-state="failed"]')
    await failed.waitFor({ timeout: 45000 })
    expect(await failed.locator("pre").innerText()).toBe("Zentil Server crashed twice within a minute")
    expect(await failed.locator('[data-slot="restart"]').isVisible()).toBe(true)
  })
})
