// The sign-in gate and page in Chromium against the vendor stand-in. The page under test is built
// from test/signin/ (the gate around a placeholder main view, with a recording desktop bridge).
import fs from "node:fs"
import os from "node:os"
import path from "node:path"
import { chromium, type Browser, type Page } from "playwright-core"
import { build } from "vite"
import solid from "vite-plugin-solid"
import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, it } from "vitest"
import { startStandin } from "../../tools/vendor-standin/server.mjs"
import { serve } from "./serve"

const CHROMIUM = process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium"
const FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"]

let outDir: string
let site: Awaited<ReturnType<typeof serve>>
let standin: Awaited<ReturnType<typeof startStandin>>
let browser: Browser
let page: Page

beforeAll(async () => {
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), "signin-page-"))
  const root = path.join(import.meta.dirname, "signin")
  await build({ root, configFile: false, logLevel: "error", plugins: [solid()], build: { outDir, emptyOutDir: true } })
  site = await serve(outDir)
  standin = await startStandin({ quiet: true })
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS })
})
afterAll(async () => {
  await browser?.close()
  standin?.server.closeAllConnections()
  standin?.server.close()
  await site?.close()
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true })
})

beforeEach(async () => {
  const context = await browser.newContext({ locale: "zh-CN" })
  page = await context.newPage()
})
afterEach(async () => {
  await page?.context().close()
})

const mainView = () => page.getByTestId("main-view").waitFor()
const calls = () => page.evaluate(() => (window as any).__SIGNIN_TEST__.calls.map((c: any) => [c.command, c.args?.baseUrl ?? null]))
const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("zentil_oneapi_auth") ?? "null"))
const open = async () => {
  await page.goto(`${site.url}?vendor=${encodeURIComponent(standin.url)}`)
  await page.getByAltText("微信登录二维码").waitFor()
}

describe("sign-in in the browser", () => {
  it("signs in with account and password, and the next start goes straight to the main view", async () => {
    await open()
    await page.getByRole("tab", { name: "账号登录" }).click()
    await page.getByPlaceholder("输入用户名").fill("demo")
    await page.getByPlaceholder("输入密码").fill("demo12345")
    await page.getByRole("checkbox").check()
    await page.getByPlaceholder("输入密码").press("Enter")
    await mainView()

    const baseUrl = `${standin.url}/newapi/v1`
    expect(await calls()).toEqual([["clear_zentil_auth", null], ["setup_zentil_provider", baseUrl]])
    const record = await stored()
    expect(record).toMatchObject({ username: "demo", providerID: "zentil-backend" })
    expect(record.token).toMatch(/^sk-standin-/)

    // A reload without the address parameter keeps the stand-in and finds the stored sign-in.
    await page.goto(site.url)
    await mainView()
    expect(await calls()).toEqual([["setup_zentil_provider", baseUrl]])
    expect(await page.evaluate(() => (window as any).__SIGNIN_TEST__.ready[0].apiKey)).toBe(record.token)
  })

  it("shows the gateway's refusal in the page's words", async () => {
    await open()
    await page.getByRole("tab", { name: "账号登录" }).click()
    await page.getByPlaceholder("输入用户名").fill("demo")
    await page.getByPlaceholder("输入密码").fill("wrong-pass")
    await page.getByRole("checkbox").check()
    await page.getByRole("button", { name: "登录" }).click()
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("用户名或密码错误，请检查后重试")
  })

  it("signs a new Weixin user in after binding a phone number", async () => {
    await open()
    await page.getByRole("checkbox").check()
    const src = await page.getByAltText("微信登录二维码").getAttribute("src")
    const scene = /qr\/([\w-]+)\.svg$/.exec(src ?? "")![1]
    await fetch(`${standin.url}/wechat-api/scan?scene=${scene}`)
    await page.getByText("首次使用微信登录，请绑定手机号以完成注册").waitFor()

    await page.getByPlaceholder("输入 11 位手机号").fill("13600004444")
    await page.getByRole("button", { name: "获取验证码" }).click()
    await page.getByRole("button", { name: "60s" }).waitFor()
    await page.getByPlaceholder("6 位验证码").fill("123456")
    await page.getByRole("button", { name: "绑定并登录" }).click()
    await mainView()
    expect(await stored()).toMatchObject({ quota: 500000, usedQuota: 0 })
    expect((await stored()).username).toMatch(/^wx_4444/)
  })
})
