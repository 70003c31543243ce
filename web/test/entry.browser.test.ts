// The whole start of the page in Chromium: signed out, sign-in against the vendor stand-in, the
// server gate, the key hand-over checked on a loopback agent server, then the main view with a
// project whose sessions follow the server's event stream.
import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest"
import { startStandin } from "../../tools/vendor-standin/server.mjs"
import { startFakeAgent } from "./fake-agent"
import { ONBOARDED_SCRIPT } from "./signed-in"
import { serve } from "./serve"

const DIST = path.resolve(import.meta.dirname, "../dist")
const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]
const standinBridge = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")
const PASSWORD = "run-secret"

let site: Awaited<ReturnType<typeof serve>>
let vendor: Awaited<ReturnType<typeof startStandin>>
let browser: Browser
let context: BrowserContext
let page: Page
let agent: Awaited<ReturnType<typeof startFakeAgent>> | undefined
const errors: string[] = []

beforeAll(async () => {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build): dist/ is missing")
  site = await serve(DIST)
  vendor = await startStandin({ quiet: true })
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS })
})
afterAll(async () => {
  await browser?.close()
  vendor?.server.closeAllConnections()
  vendor?.server.close()
  await site?.close()
})

async function open(refuse?: Record<string, number>) {
  agent = await startFakeAgent({ password: PASSWORD, refuse })
  context = await browser.newContext({ locale: "en-US" })
  await context.addInitScript(standinBridge)
  await context.addInitScript(ONBOARDED_SCRIPT)
  await context.addInitScript(`window.__STANDIN_AGENT__ = ${JSON.stringify({ url: agent.url, password: PASSWORD })}`)
  page = await context.newPage()
  page.on("pageerror", (err) => errors.push(String(err)))
  page.on("console", (m) => process.env.DEBUG_ENTRY && console.log("PAGE", m.text()))
  await page.goto(`${site.url}?vendor=${encodeURIComponent(vendor.url)}`)
  return agent
}

async function signIn() {
  await page.getByRole("tab", { name: "账号登录" }).click()
  await page.getByPlaceholder("输入用户名").fill("demo")
  await page.getByPlaceholder("输入密码").fill("demo12345")
  await page.getByRole("checkbox").check()
  await page.getByPlaceholder("输入密码").press("Enter")
}

const commands = () => page.evaluate(() => (window as any).__ZENTIL_STANDIN__.calls.filter((c: string) => !c.startsWith("plugin:")))

beforeEach(() => {
  errors.length = 0
})
afterEach(async () => {
  await context?.close()
  await agent?.close()
  expect(errors).toEqual([])
})

describe("start-up in a browser", () => {
  it("from signed out to the main view: sign-in, server gate, key hand-over with the server's credentials, live sessions", async () => {
    const server = await open()
    await page.getByRole("tab", { name: "账号登录" }).waitFor()
    expect(await commands()).toEqual(["clear_zentil_auth"])
    expect(server.seen).toEqual([])

    await signIn()
    await page.locator('[data-component="home"]').waitFor()
    const token = await page.evaluate(() => JSON.parse(localStorage.getItem("zentil_oneapi_auth")!).token)
    const handover = server.handover()
    expect(handover.map((r) => `${r.method} ${r.path}`)).toEqual(["PUT /auth/zentil-backend", "POST /global/dispose"])
    expect(JSON.parse(handover[0].body)).toEqual({ type: "api", key: token })
    expect(handover.every((r) => r.authorization === "Basic " + Buffer.from(`agentry:${PASSWORD}`).toString("base64"))).toBe(true)
    expect((await commands()).slice(0, 2)).toEqual(["clear_zentil_auth", "setup_zentil_provider"])
    expect((await commands()).slice(2).sort()).toEqual(["check_python_status", "ensure_server_ready", "preinstall_skills"])

    // open a folder through the folder picker; a session made on the server then shows up without a reload
    await page.evaluate(() => ((window as unknown as { __STANDIN_PICK__: string[] }).__STANDIN_PICK__ = ["/home/ann/项目"]))
    await page.locator('[data-action="home-open-project"]').first().click()
    // a session that exists before the project opens shows once the list has loaded
    server.createSession("/home/ann/项目", "ses_1", "made before")
    await page.getByText("made before").waitFor()
    server.createSession("/home/ann/项目", "ses_2", "made with curl")
    await page.getByText("made with curl").waitFor()
    expect(await page.evaluate(() => location.pathname)).toBe("/" + Buffer.from("/home/ann/项目").toString("base64url") + "/session")
  })

  it("a refused hand-over still leads to the main view, without the dispose request", async () => {
    const server = await open({ "PUT /auth/zentil-backend": 500 })
    await signIn()
    await page.locator('[data-component="home"]').waitFor()
    expect(server.handover().map((r) => `${r.method} ${r.path}`)).toEqual(["PUT /auth/zentil-backend"])
  })
})
