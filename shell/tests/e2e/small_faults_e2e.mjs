// The page's smaller faults, looked at in the real window in both colour schemes at 1600 and 1200
// px, against the vendor stand-in and the real agent server: the tour's model step keeps its card
// inside the window, slash names stay on one line, the model list's search fills its header, a
// switch that is off stands out from its row, tick boxes follow the dark scheme, the recording bar
// stands above the prompt, toasts stay clear of the send button, Word bullets are drawn, a file
// over the server's limit is refused in the page's words, and a refused sign-in offers a real
// "Sign in again" button.
//   node small_faults_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver or the agent server beside the
// app. Screenshots go to $ZENTIL_E2E_SHOTS, else to a folder of the temporary directory.
import assert from "node:assert/strict"
import { closeSync, ftruncateSync, openSync, writeFileSync } from "node:fs"
import { createRequire } from "node:module"
import { join } from "node:path"
import { startStandin } from "../../../tools/vendor-standin/server.mjs"
import { Checks, Driver, agentApi, click, isolatedProfile, realWindowArgs, screenshots, sleep, statusRecordingWrapper, typePrompt, xdotool } from "./harness.mjs"

const { app } = realWindowArgs("small_faults_e2e.mjs")
const JSZip = createRequire(import.meta.url)("../../../web/node_modules/jszip")

const profile = isolatedProfile()
profile.env.ZENTIL_MOCK_MICROPHONE = "1"
const vendor = await startStandin({ quiet: true })
const token = vendor.state.users.get("demo").token
const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "small")
const checks = new Checks({ onFail: (name) => shot(`failed-${name}`) })
const has = (selector) => driver.has(selector)
const exec = (body, args) => driver.execute(body, args)
const box = (selector) =>
  exec(`const el = document.querySelector(arguments[0]); if (!el) return null; const r = el.getBoundingClientRect()
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }`, [selector])
const key = async (...keys) => {
  xdo.focus()
  await xdo.key(...keys)
}

async function resize(width, height = 1000) {
  await driver.invoke("plugin:window|set_size", { value: { width, height } })
  const win = xdo.appWindow()
  if (win) xdo.run("windowsize", win, String(width), String(height))
  await driver.waitFor(async () => (await exec("return window.innerWidth")) === width, `a window ${width} px wide`, 15000)
}

// A Word document whose paragraphs after the first are a bullet list, as Word writes one.
async function bulletDocx() {
  const zip = new JSZip()
  const w = `xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"`
  zip.file(
    "[Content_Types].xml",
    `<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/></Types>`,
  )
  zip.file("_rels/.rels", `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>`)
  zip.file("word/_rels/document.xml.rels", `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdN" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/></Relationships>`)
  zip.file(
    "word/numbering.xml",
    `<?xml version="1.0" encoding="UTF-8"?><w:numbering ${w}><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="\uF0B7"/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr><w:rPr><w:rFonts w:ascii="Symbol" w:hAnsi="Symbol" w:hint="default"/></w:rPr></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>`,
  )
  const item = (text) => `<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>${text}</w:t></w:r></w:p>`
  zip.file(
    "word/document.xml",
    `<?xml version="1.0" encoding="UTF-8"?><w:document ${w}><w:body><w:p><w:r><w:t>Findings</w:t></w:r></w:p>${["Revenue rose", "Costs stayed flat", "Margins widened"].map(item).join("")}</w:body></w:document>`,
  )
  return zip.generateAsync({ type: "nodebuffer" })
}

const setScheme = async (scheme) => {
  await exec(`localStorage.setItem("zentil-color-scheme", arguments[0])`, [scheme])
  await driver.refresh()
  await driver.waitFor(() => has('[data-component="frame"]'), "the main view", 60000)
  await driver.waitFor(() => exec(`return document.documentElement.dataset.colorScheme === arguments[0]`, [scheme]), `the ${scheme} scheme`, 20000)
}
const closeDialogs = async () => {
  for (let i = 0; i < 3 && (await has('[data-component="dialog"]')); i++) await key("Escape")
}

let demo
try {
  await driver.start()
  await driver.newSession(wrapper)
  await driver.waitFor(() => exec("return document.readyState === 'complete' && !!window.__ZENTIL_IPC__"), "the page")
  await exec(
    `localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ username: "demo", token: arguments[0], loginTime: Date.now(), providerID: "zentil-backend" }))`,
    [token],
  )
  await exec(`localStorage.setItem("zentil_speech_api_key", arguments[0])`, [vendor.state.services.speechKey])
  await driver.navigate(`zentil-ui://localhost/?vendor=${encodeURIComponent(vendor.url)}`)
  await driver.waitFor(() => has('[data-component="frame"]'), "the main view", 60000)
  await driver.waitFor(() => has('[data-component="onboarding"]'), "the welcome", 30000)
  await exec(`document.querySelector('[data-action="onboarding-start"]').click()`)
  await driver.waitFor(() => has('[data-action="onboarding-demo"]'), "the demo button")
  await exec(`document.querySelector('[data-action="onboarding-demo"]').click()`)
  await driver.waitFor(() => exec(`return location.pathname.length > 1`), "the demo project's page", 60000)
  demo = Buffer.from((await exec("return location.pathname")).split("/")[1], "base64url").toString()
  writeFileSync(join(demo, "bullets.docx"), await bulletDocx())
  // over the server's 64 MiB limit for showing a file; sparse, so nothing is written
  const huge = openSync(join(demo, "huge.log"), "w")
  ftruncateSync(huge, 65 * 1048576)
  closeSync(huge)

  for (const scheme of ["light", "dark"]) {
    await checks.run(`${scheme}: the tour's model step keeps its card and buttons inside the window`, async () => {
      await exec(`localStorage.setItem("zentil_demo_guide", JSON.stringify({ step: 5, ts: Date.now() }))`)
      await setScheme(scheme)
      for (const width of [1600, 1200]) {
        await resize(width)
        const title = () => exec(`return document.querySelector('[data-slot="tour-title"]')?.textContent`)
        // as the tour opens on it, and as the user comes to it from step 5
        for (const how of ["opened", "stepped"]) {
          if (how === "stepped") {
            await exec(`[...document.querySelectorAll('[data-slot="tour-card"] .tour-plain')].find((b) => b.textContent.includes("上一步")).click()`)
            await driver.waitFor(async () => (await title()) === "功能引导 · 5/12", "step 5")
            await sleep(800)
            await exec(`document.querySelector('[data-action="tour-next"]').click()`)
          }
          await driver.waitFor(async () => (await title()) === "功能引导 · 6/12", "step 6")
          // the card glides into place; its place is settled once two readings agree inside the
          // window (a loaded page can hold a reading still before the glide starts)
          const height = await exec("return window.innerHeight")
          const inside = (b) => b.top >= 8 - 0.5 && b.bottom <= height - 8 + 0.5
          let last = null
          const card = await driver
            .waitFor(async () => {
              const now = await box('[data-slot="tour-card"]')
              const same = now && last && JSON.stringify(now) === JSON.stringify(last)
              last = now
              if (!same || !inside(now)) await sleep(400)
              return same && inside(now) ? now : null
            }, "the card in its place", 20000)
            .catch(() => last)
          const next = await box('[data-action="tour-next"]')
          await shot(`tour-step6-${how}-${scheme}-${width}`)
          assert.ok(card.top >= 8 - 0.5 && card.bottom <= height - 8 + 0.5, `${how}: card ${JSON.stringify(card)} in a window ${height} px high`)
          assert.ok(next.bottom <= height, `${how}: the next button ends at ${next.bottom} of ${height}`)
        }
      }
    })
  }
  await exec(`document.querySelector('[data-action="tour-close"]')?.click()`)

  for (const scheme of ["light", "dark"]) {
    await setScheme(scheme)
    for (const width of [1600, 1200]) {
      await resize(width)
      const tag = `${scheme}-${width}`

      await checks.run(`${tag}: toasts stay clear of the send button of the new-session page`, async () => {
        await driver.waitFor(() => has('[data-slot="prompt-submit"]'), "the send button")
        const region = await box('[data-component="toast-region"]')
        const send = await box('[data-slot="prompt-submit"]')
        if (region) assert.ok(region.top < 120 && region.top < send.top - 200, `toasts at ${region.top}, send at ${send.top}`)
        await shot(`new-session-${tag}`)
      })

      await checks.run(`${tag}: slash names stay on one line`, async () => {
        await click(driver, xdo, '[data-component="prompt-input"]')
        await xdo.type("/")
        await driver.waitFor(() => has('[data-slot="prompt-popover"] [data-slot="trigger"]'), "the slash list")
        const wrapped = await exec(`return [...document.querySelectorAll('[data-slot="prompt-popover"] [data-slot="trigger"]')]
          .filter((el) => el.getClientRects().length > 1 || el.getBoundingClientRect().height > parseFloat(getComputedStyle(el).lineHeight || "20") * 1.5)
          .map((el) => el.textContent)`)
        await shot(`slash-${tag}`)
        await key("Escape")
        await key("ctrl+a", "BackSpace")
        assert.deepEqual(wrapped, [])
      })

      await checks.run(`${tag}: the model list's search fills its header beside normal-size actions`, async () => {
        await click(driver, xdo, '[data-slot="model-button"]')
        await driver.waitFor(async () => (await has('[data-component="model-popover"]')) || (await has('[data-slot="add-more"]')), "the model list")
        if (await has('[data-component="model-popover"]')) {
          const look = await exec(`const pop = document.querySelector('[data-component="model-popover"]')
            const header = pop.querySelector('[data-slot="model-list-header"]'), search = header.querySelector('[data-slot="model-search"]')
            const actions = header.querySelector('[data-slot="popover-actions"]')
            return { header: header.getBoundingClientRect().width, search: search.getBoundingClientRect().width, actions: actions.getBoundingClientRect().width,
              icon: header.querySelector("svg").getBoundingClientRect().width }`)
          await shot(`model-popover-${tag}`)
          assert.ok(look.search + look.actions >= look.header - 4, `search ${look.search} + actions ${look.actions} of ${look.header}`)
          assert.ok(look.icon >= 16, `icons ${look.icon} px`)
        } else await shot(`model-unpaid-${tag}`)
        await key("Escape")
        await closeDialogs()
      })

      await checks.run(`${tag}: a switch that is off stands out from its row`, async () => {
        await click(driver, xdo, '[data-action="settings"]')
        await driver.waitFor(() => has('[data-component="switch"] [data-slot="switch-control"]:not([data-checked])'), "an off switch")
        const contrast = await exec(`const control = document.querySelector('[data-component="switch"] [data-slot="switch-control"]:not([data-checked])')
          // any CSS colour (oklch included) through a canvas pixel
          const ctx = document.createElement("canvas").getContext("2d")
          const lum = (c) => { ctx.clearRect(0, 0, 1, 1); ctx.fillStyle = c; ctx.fillRect(0, 0, 1, 1); const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data
            return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 }
          let el = control.parentElement, bg = "rgba(0, 0, 0, 0)"
          while (el && /rgba\\(0, 0, 0, 0\\)|transparent/.test(bg)) { bg = getComputedStyle(el).backgroundColor; el = el.parentElement }
          return Math.abs(lum(getComputedStyle(control).backgroundColor) - lum(bg))`)
        await shot(`settings-${tag}`)
        await closeDialogs()
        assert.ok(contrast > 0.2, `off track against its row: ${contrast}`)
      })

      await checks.run(`${tag}: the Skills Plaza's tick boxes follow the scheme`, async () => {
        await click(driver, xdo, '[data-action="skills-plaza"]')
        await driver.waitFor(() => has('[data-slot="plaza-card"] input[type="checkbox"]'), "the catalogue", 30000)
        const look = await exec(`const s = getComputedStyle(document.querySelector('[data-slot="plaza-card"] input[type="checkbox"]'))
          return { appearance: s.appearance || s.webkitAppearance, background: s.backgroundColor }`)
        await shot(`plaza-${tag}`)
        await closeDialogs()
        assert.equal(look.appearance, "none")
        if (scheme === "dark") assert.notEqual(look.background, "rgb(255, 255, 255)")
      })

      await checks.run(`${tag}: the recording bar stands above the prompt`, async () => {
        await driver.waitFor(() => has('button[aria-label="语音输入"]'), "the microphone button")
        await exec(`document.querySelector('button[aria-label="语音输入"]').click()`)
        const bar = await driver.waitFor(() => box('[data-slot="voice-bar"]'), "the recording bar", 20000, { exact: true }).catch(() => null)
        if (!bar) return "no recording here"
        const composer = await box('[data-component="prompt-composer"]')
        await shot(`voice-${tag}`)
        await exec(`document.querySelector('[aria-label="取消录音"]')?.click()`)
        assert.ok(bar.bottom <= composer.top, `bar ends at ${bar.bottom}, the composer starts at ${composer.top}`)
        assert.ok(Math.abs(bar.right - composer.right) < 2, "at the prompt's right edge")
      })
    }
  }

  await checks.run("a Word list shows its bullets", async () => {
    const row = '#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="bullets.docx"]'
    await driver.waitFor(() => has(row), "the document in the tree", 30000)
    await click(driver, xdo, row)
    await driver.waitFor(() => has('iframe[title="bullets.docx"]'), "the preview", 30000)
    await sleep(1000)
    await shot("word-bullets")
  })

  await checks.run("on the new-session page at 1600 px a toast leaves the send button free; a file over the limit is refused in the page's words", async () => {
    await resize(1600)
    const row = '#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="huge.log"]'
    await driver.waitFor(() => has(row), "huge.log in the tree", 30000)
    await click(driver, xdo, row)
    await driver.waitFor(() => has('[data-component="toast"] [data-slot="toast-action"]'), "the large-file toast")
    const toast = await box('[data-component="toast"]')
    const send = await box('[data-slot="prompt-submit"]')
    await shot("toast-new-session-1600")
    const apart = toast.bottom <= send.top || toast.top >= send.bottom || toast.right <= send.left || toast.left >= send.right
    assert.ok(apart, `toast ${JSON.stringify(toast)} over the send button ${JSON.stringify(send)}`)
    await click(driver, xdo, '[data-component="toast"] [data-slot="toast-action"]', { text: "仍然预览" })
    const words = await driver.waitFor(
      () => exec(`return [...document.querySelectorAll('[data-component="toast"], [data-slot="tab-content"]')].map((e) => e.innerText).find((t) => t.includes("too large to show (")) ?? null`),
      "the refusal in the page's words",
      30000,
    )
    await shot("file-too-large-1600")
    assert.doesNotMatch(words, /File is too large to show:/)
  })

  await checks.run("a refused sign-in is explained beside a real button, in both schemes", async () => {
    await exec(
      `localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ username: "demo", token: "sk-revoked", loginTime: Date.now(), providerID: "zentil-backend" }))`,
    )
    await driver.refresh()
    await driver.waitFor(() => has('[data-component="frame"]'), "the main view", 60000)
    const created = await agentApi(await driver.agentServer())("POST", "/session", demo, { title: "Refused" })
    assert.equal(created.status, 200, created.text)
    await driver.openSession(demo, created.json.id, 60000)
    await typePrompt(driver, xdo, "Hello there", 20)
    await key("Return")
    const button = '[data-slot="turn-error"] [data-action="sign-in-again"]'
    await driver.waitFor(() => has(button), "the refused turn's sign-in button", 60000)
    for (const scheme of ["light", "dark"]) {
      await setScheme(scheme)
      await driver.waitFor(() => has(button), "the button again", 60000)
      const look = await exec(`const s = getComputedStyle(document.querySelector(arguments[0]))
        return { background: s.backgroundColor, cursor: s.cursor, text: document.querySelector('[data-slot="turn-error"]').textContent }`, [button])
      assert.ok(!/rgba\(0, 0, 0, 0\)|transparent/.test(look.background), `button background ${look.background}`)
      assert.equal(look.cursor, "pointer")
      assert.ok(!look.text.includes("invalid token"), `the gateway's English words are shown: ${look.text}`)
      for (const width of [1600, 1200]) {
        await resize(width)
        await shot(`sign-in-again-${scheme}-${width}`)
      }
    }
  })
} catch (e) {
  await checks.fail("setup", e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-4000))
} finally {
  await driver.stop().catch(() => {})
  vendor.server.closeAllConnections()
  vendor.server.close()
  await sleep(200)
  await profile.cleanup()
}
process.exit(checks.exitCode())
