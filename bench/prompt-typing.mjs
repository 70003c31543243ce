// Typing in the real window: 44 keys at 55 a second through the real keyboard (xdotool), timed
// from the first key to the frame that shows the last character, in the session page's prompt
// editor, against a plain <textarea> in a bare GTK 4 + WebKitGTK window (build/bench/bare_window)
// on the same display. Rounds alternate between the two so both see the same machine. Also
// reports what the page did meanwhile (native calls, changes outside the field) and the
// CPU the app's shell and web processes spent.
//   node bench/prompt-typing.mjs <path of zentil> [rounds] [path of bare_window]
import { spawnSync } from "node:child_process"
import { existsSync, mkdirSync } from "node:fs"
import { dirname, join, resolve } from "node:path"
import { Driver, agentApi, base64url, isolatedProfile, pageOrigin, sleep } from "../shell/tests/e2e/harness.mjs"
import { family, ticksOf } from "./procs.mjs"

const app = process.argv[2]
const rounds = Number(process.argv[3] || 3)
const bare = process.argv[4] || resolve(dirname(app ?? "."), "..", "bench", "bare_window")
if (!app || !existsSync(app) || !existsSync(bare)) {
  console.error("usage: node bench/prompt-typing.mjs <zentil> [rounds] [bare_window]  (bare_window: build/bench/bare_window)")
  process.exit(2)
}

const TEXT = "The quick brown fox jumps over the lazy dog."
const KEY_DELAY_MS = Math.round(1000 / 55)

const appProfile = isolatedProfile()
const project = join(appProfile.root, "project")
mkdirSync(project)
const bareProfile = isolatedProfile()
const appDriver = new Driver(appProfile.env)
const bareDriver = new Driver(bareProfile.env)
const env = appProfile.env

const xdo = (...args) => {
  const r = spawnSync("xdotool", args, { env, encoding: "utf8" })
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr}`)
  return r.stdout.trim()
}
const windowOf = (pid) =>
  spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { env, encoding: "utf8" }).stdout.trim().split("\n").filter(Boolean).at(-1)

// In the page: stamps the first key and the frame after the field first holds `expected`, and
// counts meanwhile the native calls (by command; store writes by key) and the changes made to the
// page outside the field (by the nearest named element): what the page does per key beyond
// showing it.
const PROBE = `
  const [selector, expected] = arguments
  const field = document.querySelector(selector)
  const read = () => (field.value ?? field.innerText).replace(/\\u200B/g, "").replace(/\\n$/, "")
  const now = () => performance.timeOrigin + performance.now()
  const probe = (window.__typing = { first: 0, shown: 0, calls: {}, outside: {} })
  const named = (node) => {
    let el = node.nodeType === 1 ? node : node.parentElement
    const at = el
    while (el && !el.dataset?.component && !el.dataset?.slot) el = el.parentElement
    const own = (e) => e ? (e.dataset.component ?? e.dataset.slot) : "?"
    return el === at ? own(el) : own(el) + " > " + (at?.localName ?? "?")
  }
  const observer = new MutationObserver((records) => {
    if (!probe.first || probe.shown > 0) return
    for (const r of records) {
      if (field.contains(r.target)) continue
      const name = named(r.target) + (r.type === "attributes" ? " [" + r.attributeName + "]" : "")
      probe.outside[name] = (probe.outside[name] ?? 0) + 1
    }
  })
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true })
  document.addEventListener("keydown", () => (probe.first ||= now()), { capture: true, once: true })
  const check = () => {
    if (probe.shown || read() !== expected) return
    probe.shown = -1
    requestAnimationFrame(() => ((probe.shown = now()), observer.disconnect()))
  }
  field.addEventListener("input", check)
  const handler = window.webkit?.messageHandlers?.zentil
  if (handler && !handler.__counted) {
    const post = handler.postMessage.bind(handler)
    try {
      Object.defineProperty(handler, "postMessage", { value: (message) => {
        const p = window.__typing
        if (p && p.first && !(p.shown > 0)) {
          const name = message.command === "plugin:store|set" ? message.command + " " + message.args?.key : message.command
          p.calls[name] = (p.calls[name] ?? 0) + 1
        }
        return post(message)
      } })
      handler.__counted = true
    } catch {}
  }
  return !!handler?.__counted`

const targets = [
  {
    name: "prompt editor",
    driver: appDriver,
    selector: '[data-slot="session-composer"] [data-component="prompt-input"]',
    // an empty editor through the real keyboard, as a user empties it
    clear: async (t) => {
      await t.driver.execute(`document.querySelector(arguments[0]).focus()`, [t.selector])
      xdo("key", "--clearmodifiers", "ctrl+a", "BackSpace")
      await t.driver.waitFor(async () => (await t.driver.execute(`return document.querySelector(arguments[0]).innerText.replace(/\\u200B/g, "").trim()`, [t.selector])) === "", "an empty prompt")
    },
  },
  {
    name: "bare textarea",
    driver: bareDriver,
    selector: "textarea",
    clear: async (t) => {
      await t.driver.execute(`const a = document.querySelector("textarea"); a.value = ""; a.focus()`)
    },
  },
]

async function typeRound(t) {
  xdo("windowraise", t.window)
  xdo("windowfocus", "--sync", t.window)
  await t.clear(t)
  // the page at rest before the first key
  await sleep(1500)
  const counted = await t.driver.execute(PROBE, [t.selector, TEXT])
  const before = ticksOf(t.pids)
  const start = Date.now()
  xdo("type", "--delay", String(KEY_DELAY_MS), TEXT)
  const sent = Date.now()
  const probe = await t.driver
    .waitFor(async () => {
      const p = await t.driver.execute(`return window.__typing`)
      return p.shown > 0 ? p : null
    }, `"${TEXT}" in the ${t.name}`, 30000, { exact: true })
    .catch(() => null)
  const seconds = (Date.now() - start) / 1000
  const cpu = ticksOf(t.pids).map((after, i) => (after - before[i]) / 100 / seconds)
  if (!probe) {
    const held = await t.driver.execute(`const f = document.querySelector(arguments[0]); return f.value ?? f.innerText`, [t.selector])
    return { lost: held }
  }
  return { ms: Math.round(probe.shown - start), typing: sent - start, calls: counted ? probe.calls : null, cpu, outside: probe.outside }
}

try {
  await appDriver.start()
  await appDriver.newSession(app)
  await appDriver.signInToMainView()
  const server = await appDriver.agentServer()
  const created = await agentApi(server)("POST", "/session", project, {})
  await appDriver.navigate(`${pageOrigin(await appDriver.url())}/${base64url(project)}/session/${created.json.id}`)
  await appDriver.waitFor(() => appDriver.has(targets[0].selector), "the session's prompt editor", 60000)
  await appDriver.waitFor(() => appDriver.execute(`return document.querySelector('[data-slot="model-name"]')?.textContent`), "the prompt bar", 60000).catch(() => {})

  await bareDriver.start()
  await bareDriver.newSession(bare)
  await bareDriver.navigate(`data:text/html,${encodeURIComponent('<!doctype html><meta charset="utf-8"><body style="margin:0"><textarea style="width:600px;height:120px;font:15px sans-serif"></textarea>')}`)
  await bareDriver.waitFor(() => bareDriver.has("textarea"), "the bare textarea")

  const appFamily = family("zentil", appProfile.env.HOME)
  const bareFamily = family("bare_window", bareProfile.env.HOME)
  Object.assign(targets[0], { window: windowOf(appFamily.main), pids: [appFamily.main, ...appFamily.web] })
  Object.assign(targets[1], { window: windowOf(bareFamily.main), pids: [bareFamily.main, ...bareFamily.web] })
  for (const t of targets) if (!t.window) throw new Error(`no window of the ${t.name}`)

  const results = new Map(targets.map((t) => [t.name, []]))
  for (let round = 1; round <= rounds; round++) {
    for (const t of round % 2 ? targets : [...targets].reverse()) {
      let r
      // a key lost as the focus moves spoils the round: typed again, at most twice more
      for (let attempt = 0; attempt < 3 && !(r = await typeRound(t)).ms; attempt++) console.log(`  ${t.name}: a key was lost (${JSON.stringify(r.lost)}), typed again`)
      if (!r.ms) throw new Error(`the ${t.name} never held the typed text`)
      results.get(t.name).push(r.ms)
      const calls = r.calls ? Object.entries(r.calls).map(([c, n]) => `${c} ×${n}`).join(", ") || "none" : "not counted"
      console.log(
        `round ${round} ${t.name}: last character shown ${r.ms} ms after the first key (keys sent in ${r.typing} ms); ` +
          `CPU ${r.cpu.map((c) => `${(c * 100).toFixed(0)}%`).join(" + ")} (shell + web); native calls: ${calls}`,
      )
      const outside = Object.entries(r.outside).sort((a, b) => b[1] - a[1])
      if (outside.length) console.log(`  changes outside the field: ${outside.slice(0, 8).map(([n, c]) => `${n} ×${c}`).join(", ")}`)
    }
  }
  const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)]
  const [mine, floor] = targets.map((t) => median(results.get(t.name)))
  console.log(`median: prompt editor ${mine} ms, bare textarea ${floor} ms, ratio ${(mine / floor).toFixed(2)}×`)
} finally {
  await appDriver.stop().catch(() => {})
  await bareDriver.stop().catch(() => {})
  await appProfile.cleanup()
  await bareProfile.cleanup()
}
