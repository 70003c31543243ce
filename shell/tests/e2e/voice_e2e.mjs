// Dictation in the real window: the app runs with the engine's mock microphone
// (ZENTIL_MOCK_MICROPHONE=1) and the vendor stand-in's speech service. Right Alt is held through
// the X server for about 1.5 s and released; the stand-in's transcript lands in the prompt and its
// request log shows the audio in the container the engine recorded. Escape during a hold sends
// nothing. Frames with the page's frame policy cannot open the microphone. Without the variable
// the app has no mock microphone, and on a machine without one the button says so.
//   node voice_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, WebKitWebDriver, xdotool or the agent server beside the app.
import { mkdirSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, base64url, click, isolatedProfile, pageOrigin, realWindowArgs, screenshots, sleep, xdotool } from "./harness.mjs"
import { startStandin } from "../../../tools/vendor-standin/server.mjs"
import { CLEAN_TRANSCRIPT } from "../../../tools/vendor-standin/services.mjs"

const { app } = realWindowArgs("voice_e2e.mjs")

const vendor = await startStandin({ quiet: true })
const profile = isolatedProfile()
profile.env.ZENTIL_MOCK_MICROPHONE = "1"
profile.env.ZENTIL_VENDOR_URL = vendor.url
// The speech key is the app's setting, given as the user would give it.
profile.env.ZENTIL_SPEECH_API_KEY = vendor.state.services.speechKey
const project = join(profile.root, "project")
mkdirSync(project, { recursive: true })

let driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
let shot = screenshots(driver, "voice")
const checks = new Checks({ onFail: (name) => shot(name) })
const PROMPT = '[data-component="prompt-input"]'
const promptText = () => driver.execute(`return document.querySelector(arguments[0]).innerText.replace(/\\u200B/g, "").trim()`, [PROMPT])
const speechCalls = () => vendor.state.requests.filter((r) => r.path.startsWith("/speech-api/"))
const barShown = () => driver.has('[data-slot="voice-bar"]')

// Puts the keyboard focus into the prompt editor with the real pointer.
async function focusPrompt() {
  xdo.focus()
  await click(driver, xdo, PROMPT)
  await driver.waitFor(() => driver.execute(`return document.activeElement === document.querySelector(arguments[0])`, [PROMPT]), "the focused prompt editor")
}

// Notes in the page when the recording bar comes and goes (page clock, milliseconds).
const watchBar = () =>
  driver.execute(`
    const times = (window.__voiceBar = { shown: null, hidden: null })
    new MutationObserver(() => {
      const bar = !!document.querySelector('[data-slot="voice-bar"]')
      if (bar && times.shown === null) times.shown = performance.now()
      if (!bar && times.shown !== null && times.hidden === null) times.hidden = performance.now()
    }).observe(document.body, { childList: true, subtree: true })`)

// Signs in with the stand-in's account and opens the project's new session.
async function openComposer() {
  await driver.start()
  await driver.newSession(app)
  await driver.waitFor(() => driver.execute("return document.readyState === 'complete' && !!window.__ZENTIL_IPC__"), "the page")
  await driver.execute(
    `localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ username: "demo", token: arguments[0], loginTime: Date.now(), providerID: "zentil-backend" }))`,
    [vendor.state.users.get("demo").token],
  )
  await driver.refresh()
  await driver.waitFor(() => driver.has('[data-component="frame"]'), "the main view", 60000)
  await driver.navigate(`${pageOrigin(await driver.url())}/${base64url(project)}/session`)
  await driver.waitFor(() => driver.has(PROMPT), "the composer", 60000)
  await driver.waitFor(() => driver.has('button[aria-label="语音输入"]'), "the microphone button")
}

try {
  await openComposer()

  await checks.run("right Alt held for 1.5 s records, and the transcript lands in the prompt", async () => {
    const format = await driver.execute(`return ["audio/webm", "audio/ogg", "audio/mp4"].filter((t) => MediaRecorder.isTypeSupported(t))`)
    assert.ok(format.length > 0, "the engine's recorder offers no audio format: is gstreamer1.0-plugins-bad installed?")
    assert.equal(await driver.has('button[aria-label="语音输入"][data-unavailable]'), false)
    vendor.state.requests.length = 0
    await focusPrompt()
    await watchBar()
    xdo.run("keydown", "Alt_R")
    try {
      await driver.waitFor(barShown, "the recording bar", 30000)
      // The bars move while the key is held: 1.5 s at least, longer while a loaded machine draws
      // the page's frames slowly.
      const frames = new Set()
      const started = Date.now()
      while (Date.now() - started < 1500 || (frames.size < 3 && Date.now() - started < 20000)) {
        frames.add(await driver.execute(`return [...document.querySelectorAll('[data-slot="voice-bar"] .voice-wave span')].map((s) => s.style.height).join(",")`))
        await sleep(100)
      }
      assert.ok(frames.size >= 3, `the waveform did not move: ${[...frames].join(" | ")}`)
      await shot("recording")
    } finally {
      xdo.run("keyup", "Alt_R")
    }
    await driver.waitFor(async () => (await promptText()).includes(CLEAN_TRANSCRIPT), "the transcript in the prompt", 30000)
    assert.equal(await barShown(), false)
    const [asr, cleanup] = speechCalls()
    assert.equal(cleanup?.body.model, "qwen-turbo")
    const audio = asr.body.messages[0].content[0].input_audio
    const [, container, data] = /^data:audio\/(\w+);base64,(.*)$/.exec(audio.data) ?? []
    assert.equal(container, audio.format, "the data address and the format name one container")
    assert.ok(format.map((t) => t.slice("audio/".length)).includes(audio.format), `${audio.format} is not one the engine offers (${format})`)
    const bytes = Buffer.from(data, "base64")
    if (audio.format === "mp4") assert.equal(bytes.subarray(4, 8).toString("latin1"), "ftyp", "an MP4 file starts with its ftyp box")
    const times = await driver.execute(`return window.__voiceBar`)
    const seconds = (times.hidden - times.shown) / 1000
    assert.ok(seconds >= 1.4, `recorded only ${seconds} s`)
    const perSecond = Math.round(bytes.length / seconds)
    // AAC, Opus or Vorbis speech at any usual bit rate: between 1 and 64 kB per second
    assert.ok(perSecond > 1000 && perSecond < 64000, `${bytes.length} bytes in ${seconds} s`)
    return `${audio.format}, ${bytes.length} bytes in ${seconds.toFixed(2)} s = ${perSecond} bytes/s`
  })

  await checks.run("Escape during a hold cancels: nothing is sent or inserted", async () => {
    vendor.state.requests.length = 0
    const before = await promptText()
    await focusPrompt()
    xdo.run("keydown", "Alt_R")
    try {
      await driver.waitFor(barShown, "the recording bar", 30000)
      xdo.run("key", "Escape")
      await driver.waitFor(async () => !(await barShown()), "the bar gone after Escape")
    } finally {
      xdo.run("keyup", "Alt_R")
    }
    // what a stop would have sent arrives at once with the local stand-in; give it the time anyway
    await sleep(1500)
    assert.equal(speechCalls().length, 0)
    assert.equal(await driver.has('[data-slot="voice-busy"]'), false)
    assert.equal(await promptText(), before)
  })

  await checks.run("a frame under the page's frame policy cannot open the microphone", async () => {
    // Each frame asks for the microphone itself and posts what it got.
    const results = await driver.executeAsync(`
      const done = arguments[0]
      const policy = "microphone 'none'; camera 'none'; display-capture 'none'"
      const ask = "<script>navigator.mediaDevices.getUserMedia({ audio: true }).then((s) => { s.getTracks().forEach((t) => t.stop()); parent.postMessage({ name: name, got: 'granted' }, '*') }, (e) => parent.postMessage({ name: name, got: e.name }, '*'))<\\/script>"
      const frames = [["open", null, null], ["policy", policy, null], ["sandboxed", policy, "allow-scripts"]]
      const got = {}
      addEventListener("message", (e) => {
        if (e.data && e.data.name in got) return
        if (e.data && frames.some(([n]) => n === e.data.name)) got[e.data.name] = e.data.got
        if (Object.keys(got).length === frames.length) done(got)
      })
      for (const [name, allow, sandbox] of frames) {
        const f = document.createElement("iframe")
        f.name = name
        if (allow) f.setAttribute("allow", allow)
        if (sandbox) f.setAttribute("sandbox", sandbox)
        f.srcdoc = ask
        f.style.display = "none"
        document.body.append(f)
      }
      setTimeout(() => done(got), 20000)`)
    // the open frame shows the grant a frame would get without the policy
    assert.deepEqual(results, { open: "granted", policy: "NotAllowedError", sandboxed: "NotAllowedError" })
  })

  await driver.stop()
  const firstOutput = driver.output
  delete profile.env.ZENTIL_MOCK_MICROPHONE
  driver = new Driver(profile.env)
  shot = screenshots(driver, "voice-no-mock")
  await openComposer()

  await checks.run("without the test mode there is no mock microphone, and the button says so", async () => {
    // the test display has no sound card: the engine finds no microphone
    vendor.state.requests.length = 0
    await click(driver, xdo, 'button[aria-label="语音输入"]')
    await driver.waitFor(() => driver.execute(`return document.body.innerText.includes("无法访问麦克风，请检查权限设置")`), "the microphone toast")
    assert.equal(await barShown(), false)
    assert.equal(speechCalls().length, 0)
    assert.match(firstOutput, /Mock microphone on/, "the first run said it had the mock microphone")
    assert.doesNotMatch(driver.output, /Mock microphone on/)
  })
} catch (e) {
  await checks.fail("set-up", e)
  console.log(driver.output.slice(-3000))
} finally {
  await driver.stop()
  vendor.server.closeAllConnections()
  vendor.server.close()
  await profile.cleanup()
}
process.exit(checks.exitCode())
