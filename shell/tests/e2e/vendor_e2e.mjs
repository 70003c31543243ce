// The vendor's services in the real window, against the loopback vendor stand-in and the real
// agent server: a new profile's first run into the demo project (with the demo's suggestion
// prompts) and through the demo tour's first three steps, a skill
// installed from the Skills Plaza and then listed as a command, and a prompt dictated with the
// engine's mock microphone (ZENTIL_MOCK_MICROPHONE=1).
//   node vendor_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, WebKitWebDriver or the agent server beside the app.
import { spawnSync } from "node:child_process"
import { existsSync } from "node:fs"
import { dirname, join } from "node:path"
import assert from "node:assert/strict"
import { Driver, isolatedProfile, statusRecordingWrapper } from "./harness.mjs"
import { startStandin } from "../../../tools/vendor-standin/server.mjs"
import { CLEAN_TRANSCRIPT } from "../../../tools/vendor-standin/services.mjs"

const [app] = process.argv.slice(2)
if (!app || !existsSync(app)) {
  console.error("usage: node vendor_e2e.mjs <zentil>")
  process.exit(2)
}
const skip = (why) => {
  console.log(`SKIP: ${why}`)
  process.exit(77)
}
if (!process.env.DISPLAY) skip("no display")
if (spawnSync("sh", ["-c", "command -v WebKitWebDriver"]).status !== 0) skip("WebKitWebDriver is not installed")
if (!existsSync(join(dirname(app), "agentry-cli"))) skip("no agent server beside the app")

const results = []
async function check(name, body) {
  const started = Date.now()
  try {
    const note = await body()
    results.push({ name, ok: true })
    console.log(`ok   ${name} (${Date.now() - started} ms)${note ? ` — ${note}` : ""}`)
  } catch (e) {
    results.push({ name, ok: false })
    console.log(`FAIL ${name}: ${e.stack || e}`)
  }
}

const profile = isolatedProfile()
profile.env.ZENTIL_MOCK_MICROPHONE = "1"
const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const vendor = await startStandin({ quiet: true })
// The speech key is the app's setting, given as the user would give it.
profile.env.ZENTIL_SPEECH_API_KEY = vendor.state.services.speechKey
const token = vendor.state.users.get("demo").token

// A click as the page sees one from the pointer: pointer and mouse events, then click.
const click = (selector) =>
  driver.waitFor(
    () =>
      driver.execute(
        `const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false
         for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup"])
           el.dispatchEvent(new (type.startsWith("pointer") ? PointerEvent : MouseEvent)(type, { bubbles: true, cancelable: true, button: 0 }))
         el.click(); return true`,
        [selector],
      ),
    selector,
  )
const clickText = (text, within = "button") =>
  driver.waitFor(
    () =>
      driver.execute(
        `const el = [...document.querySelectorAll(arguments[1])].find((e) => e.textContent.trim().includes(arguments[0]) && !e.disabled)
         if (!el) return false; el.click(); return true`,
        [text, within],
      ),
    `a button "${text}"`,
    30000,
  )
let recorderFormats = []
const tourTitle = () => driver.execute(`return document.querySelector('[data-slot="tour-title"]')?.textContent ?? null`)

try {
  await driver.start()
  await driver.newSession(wrapper)
  await driver.waitFor(() => driver.execute("return document.readyState === 'complete' && !!window.__ZENTIL_IPC__"), "the page")
  await driver.execute(
    `localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ username: "demo", token: arguments[0], loginTime: Date.now(), providerID: "zentil-backend" }))`,
    [token],
  )
  await driver.navigate(`zentil-ui://localhost/?vendor=${encodeURIComponent(vendor.url)}`)
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="frame"]')`), "the main view", 60000)

  await check("a new profile sees the welcome and opens the demo without the safety notice", async () => {
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="onboarding"]')`), "the welcome", 30000)
    await click('[data-action="onboarding-start"]')
    await click('[data-action="onboarding-demo"]')
    await driver.waitFor(() => driver.execute(`return location.pathname.length > 1`), "the demo project's page", 60000)
    const path = await driver.execute("return location.pathname")
    const dir = Buffer.from(path.split("/")[1], "base64url").toString()
    assert.match(dir, /Documents\/ZentilDemo$/)
    assert.equal(await driver.execute(`return !!document.querySelector('[data-component="safety-notice"]')`), false)
    // the demo's new-session view offers the demo's own prompts, in the page's language
    const demo = {
      zh: ["帮我分析示例论文的核心观点", "把研究笔记改写得更学术", "整理实验数据中的模型对比", "帮我优化汇报模板的内容"],
      en: ["Analyze the key points of the sample paper", "Rewrite the research notes more academically", "Organize the model comparison data", "Help me improve the presentation template"],
    }
    // (the page's texts follow its language once that language's dictionary has loaded)
    let shown
    await driver.waitFor(async () => {
      shown = await driver.execute(`
        return { lang: document.documentElement.lang,
          texts: [...document.querySelectorAll('[data-component="new-session-view"] [data-slot="suggestion"]')].map((b) => b.textContent) }`)
      return JSON.stringify(shown.texts) === JSON.stringify(shown.lang.startsWith("zh") ? demo.zh : demo.en)
    }, "the demo's suggestions", 30000).catch((e) => {
      throw new Error(`${e.message}; shown: ${JSON.stringify(shown)}`)
    })
  })

  await check("the tour's first three steps light the prompt input", async () => {
    await driver.waitFor(async () => (await tourTitle()) === "功能引导 · 1/12", "step 1", 30000)
    await driver.waitFor(() => driver.execute(`return document.querySelector('[data-slot="tour-lit"]')?.style.opacity === "1"`), "the lit prompt input", 30000)
    for (const n of [2, 3]) {
      await click('[data-action="tour-next"]')
      await driver.waitFor(async () => (await tourTitle()) === `功能引导 · ${n}/12`, `step ${n}`)
    }
    const saved = await driver.execute(`return JSON.parse(localStorage.getItem("zentil_demo_guide")).step`)
    assert.equal(saved, 2)
    await click('[data-action="tour-close"]')
  })

  await check("a skill installed from the Plaza is listed as a command", async () => {
    vendor.state.requests.length = 0
    await click('[data-action="skills-plaza"]')
    await driver.waitFor(() => driver.execute(`return document.querySelectorAll('[data-slot="plaza-card"]').length > 0`), "the catalogue", 30000)
    await driver.execute(
      `const card = [...document.querySelectorAll('[data-slot="plaza-card"]')].find((c) => c.querySelector('[data-slot="plaza-name"]').textContent === "table-format")
       card.querySelector('[data-action="plaza-install"]').click()`,
    )
    const ready = await driver.invoke("ensure_server_ready")
    assert.equal(ready.error, undefined, ready.error)
    const server = ready.value
    const auth = "Basic " + Buffer.from(`agentry:${server.password}`).toString("base64")
    await driver.waitFor(async () => {
      const commands = await (await fetch(`${server.url}/command`, { headers: { authorization: auth } })).json()
      return commands.some((c) => c.name === "table-format" && c.source === "skill")
    }, "the installed skill among the commands", 30000)
    await driver.waitFor(() => vendor.state.requests.some((r) => r.method === "PATCH"), "the download count")
    for (const call of vendor.state.requests) {
      assert.equal(call.headers.authorization, undefined, `${call.method} ${call.path} carries Authorization`)
      assert.equal(call.headers["x-zentil-token"], token)
    }
  })

  await check("the engine's recorder and the microphone", async () => {
    const support = await driver.executeAsync(
      `const done = arguments[0]
       const types = ["audio/webm", "audio/ogg", "audio/mp4"].filter((t) => typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported(t))
       navigator.mediaDevices.getUserMedia({ audio: true }).then(
         (s) => { s.getTracks().forEach((t) => t.stop()); done({ types, mic: true }) },
         (e) => done({ types, mic: String(e) }))`,
    )
    assert.equal(support.mic, true, `microphone: ${support.mic}`)
    recorderFormats = support.types
    return `recorder formats: ${support.types.join(", ") || "none"}`
  })

  await check("a prompt dictated with the mock microphone", async () => {
    // This engine build records nothing without GStreamer encoders for a container it offers.
    if (recorderFormats.length === 0) return "not tried: the engine's recorder offers no audio format here"
    vendor.state.requests.length = 0
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('button[aria-label="语音输入"]')`), "the microphone button", 30000)
    await click('button[aria-label="语音输入"]')
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-slot="voice-bar"]')`), "the recording bar")
    await new Promise((r) => setTimeout(r, 1500))
    await click('[aria-label="完成录音"]')
    await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-component="prompt-input"]')?.textContent.includes(arguments[0])`, [CLEAN_TRANSCRIPT]),
      "the dictated text in the prompt",
      30000,
    )
    const speech = vendor.state.requests.filter((r) => r.path.startsWith("/speech-api/"))
    assert.equal(speech.length, 2)
    for (const call of speech) {
      assert.equal(call.headers.authorization, `Bearer ${vendor.state.services.speechKey}`)
      assert.equal(call.headers["x-zentil-token"], undefined)
    }
    return `sent as ${speech[0].body.messages[0].content[0].input_audio.format}`
  })
} catch (e) {
  results.push({ name: "set-up", ok: false })
  console.log(`FAIL set-up: ${e.stack || e}\n${driver.output.slice(-3000)}`)
} finally {
  await driver.stop()
  vendor.server.closeAllConnections()
  vendor.server.close()
  await profile.cleanup()
}
const failed = results.filter((r) => !r.ok)
console.log(`${results.length - failed.length}/${results.length} checks passed`)
process.exit(failed.length ? 1 : 0)
