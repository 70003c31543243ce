// The sign-in gate and page in Chromium against the vendor stand-in, built from the page's sources.
// Run from web/: node --experimental-websocket --test test/signin/
import assert from "node:assert/strict"
import { createReadStream, existsSync, mkdtempSync, rmSync } from "node:fs"
import { createServer } from "node:http"
import { tmpdir } from "node:os"
import { extname, join } from "node:path"
import { after, before, describe, it } from "node:test"
import { fileURLToPath } from "node:url"
import { build } from "vite"
import solid from "vite-plugin-solid"
import { startStandin } from "../../../tools/vendor-standin/server.mjs"
import { launchChromium } from "./cdp.mjs"

const here = fileURLToPath(new URL(".", import.meta.url))
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" }

let outDir, site, standin, browser, page, pageUrl

before(async () => {
  outDir = mkdtempSync(join(tmpdir(), "signin-page-"))
  await build({ root: here, configFile: false, logLevel: "error", plugins: [solid()], build: { outDir, emptyOutDir: true } })
  site = createServer((request, response) => {
    const path = join(outDir, new URL(request.url, "http://x").pathname)
    const file = existsSync(path) && !path.endsWith("/") ? path : join(outDir, "index.html")
    response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" })
    createReadStream(file).pipe(response)
  })
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve))
  standin = await startStandin({ quiet: true })
  pageUrl = `http://127.0.0.1:${site.address().port}/`
  browser = await launchChromium()
  page = browser.session
})

after(async () => {
  await browser?.close()
  standin?.server.closeAllConnections()
  standin?.server.close()
  site?.closeAllConnections()
  site?.close()
  if (outDir) rmSync(outDir, { recursive: true, force: true })
})

const clickText = (text) =>
  page.evaluate(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)}).click()`)
const hasText = (text) => page.waitFor(`document.body.textContent.includes(${JSON.stringify(text)})`)
const calls = () => page.evaluate("window.__SIGNIN_TEST__.calls.map((c) => [c.command, c.args?.baseUrl ?? null])")
const stored = () => page.evaluate("JSON.parse(localStorage.getItem('zentil_oneapi_auth'))")

async function openFresh() {
  await page.navigate(pageUrl)
  await page.waitFor("document.readyState === 'complete'")
  await page.evaluate("localStorage.clear(), sessionStorage.clear()")
  await page.navigate(`${pageUrl}?vendor=${encodeURIComponent(standin.url)}`)
  await page.waitFor("document.querySelector('img[alt=\"微信登录二维码\"]')")
}

describe("sign-in in the browser", { timeout: 60000 }, () => {
  it("signs in with account and password, and the next start goes straight to the main view", async () => {
    await openFresh()
    await clickText("账号登录")
    await page.type('[data-slot="username"]', "demo")
    await page.type('[data-slot="password"]', "demo12345")
    await page.click('[data-slot="terms"]')
    await page.click('[data-slot="submit"]')
    await page.waitFor("document.querySelector('[data-testid=\"main-view\"]')")

    const baseUrl = `${standin.url}/newapi/v1`
    assert.deepEqual(await calls(), [["clear_zentil_auth", null], ["setup_zentil_provider", baseUrl]])
    const record = await stored()
    assert.equal(record.username, "demo")
    assert.match(record.token, /^sk-standin-/)

    // A reload without the address parameter keeps the stand-in and finds the stored sign-in.
    await page.navigate(pageUrl)
    await page.waitFor("document.querySelector('[data-testid=\"main-view\"]')")
    assert.deepEqual(await calls(), [["setup_zentil_provider", baseUrl]])
    assert.equal(await page.evaluate("window.__SIGNIN_TEST__.ready[0].apiKey"), record.token)
  })

  it("signs a new Weixin user in after binding a phone number", async () => {
    await openFresh()
    await page.click('[data-slot="terms"]')
    const src = await page.evaluate("document.querySelector('img[alt=\"微信登录二维码\"]').src")
    const scene = /qr\/([\w-]+)\.svg$/.exec(src)[1]
    await fetch(`${standin.url}/wechat-api/scan?scene=${scene}`)
    await hasText("首次使用微信登录，请绑定手机号以完成注册")

    await page.type('[data-slot="phone"]', "13600004444")
    await clickText("获取验证码")
    await hasText("60s")
    await page.type('[data-slot="code"]', "123456")
    await clickText("绑定并登录")
    await page.waitFor("document.querySelector('[data-testid=\"main-view\"]')")
    const record = await stored()
    assert.match(record.username, /^wx_4444/)
    assert.equal(record.quota, 500000)
  })
})
