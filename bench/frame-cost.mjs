// What a frame costs in the real window: the app's main view and a bare GTK 4 + WebKitGTK window
// (build/bench/bare_window, the same embedded page) both animate the same small box on every
// animation frame for a while; reported are the frames drawn and the CPU of the shell and its web
// processes per frame. Rounds alternate between the two so both see the same machine.
//   node bench/frame-cost.mjs <path of zentil> [rounds] [seconds] [path of bare_window]
import { existsSync } from "node:fs"
import { dirname, resolve } from "node:path"
import { Driver, isolatedProfile, sleep } from "../shell/tests/e2e/harness.mjs"
import { family, ticksOf } from "./procs.mjs"

const app = process.argv[2]
const rounds = Number(process.argv[3] || 3)
const seconds = Number(process.argv[4] || 8)
const bare = process.argv[5] || resolve(dirname(app ?? "."), "..", "bench", "bare_window")
if (!app || !existsSync(app) || !existsSync(bare)) {
  console.error("usage: node bench/frame-cost.mjs <zentil> [rounds] [seconds] [bare_window]  (bare_window: build/bench/bare_window)")
  process.exit(2)
}

// A box whose width and text change on every animation frame while `window.__animate` holds;
// `window.__frames` counts the frames.
const ANIMATE = `
  window.__animate = true
  window.__frames ??= 0
  const box = document.getElementById("frame-cost") ?? document.body.appendChild(document.createElement("div"))
  box.id = "frame-cost"
  box.style.cssText = "position:fixed;left:0;top:0;z-index:99999;height:40px;background:#48c;color:#fff;font:15px sans-serif"
  const step = () => {
    if (!window.__animate) return box.remove()
    window.__frames++
    box.style.width = 200 + (window.__frames % 300) + "px"
    box.textContent = "frame " + window.__frames
    requestAnimationFrame(step)
  }
  requestAnimationFrame(step)`

const appProfile = isolatedProfile()
const bareProfile = isolatedProfile()
const targets = [
  { name: "zentil", driver: new Driver(appProfile.env), comm: "zentil", home: appProfile.env.HOME },
  { name: "bare window", driver: new Driver(bareProfile.env), comm: "bare_window", home: bareProfile.env.HOME },
]

async function round(t) {
  const frames = () => t.driver.execute(`return window.__frames`)
  await t.driver.execute(ANIMATE)
  await sleep(1000)
  const f0 = await frames()
  const before = ticksOf(t.pids)
  const start = Date.now()
  await sleep(seconds * 1000)
  const after = ticksOf(t.pids)
  const elapsed = (Date.now() - start) / 1000
  const count = (await frames()) - f0
  const ms = after.map((a, i) => ((a - before[i]) * 10) / Math.max(count, 1))
  return { fps: count / elapsed, shell: ms[0], web: ms.slice(1).reduce((s, x) => s + x, 0) }
}

try {
  await targets[0].driver.startSignedIn(app)
  await targets[1].driver.start()
  await targets[1].driver.newSession(bare)
  await targets[1].driver.waitFor(() => targets[1].driver.execute(`return document.readyState === "complete"`), "the bare page")
  for (const t of targets) {
    const { main, web } = family(t.comm, t.home)
    t.pids = [main, ...web]
    t.rows = []
  }
  for (let r = 1; r <= rounds; r++) {
    for (const t of r % 2 ? targets : [...targets].reverse()) {
      const row = await round(t)
      t.rows.push(row)
      // the other window idles while this one animates
      await t.driver.execute(`window.__animate = false`)
      console.log(
        `round ${r} ${t.name}: ${row.fps.toFixed(1)} frames/s, CPU per frame ${row.shell.toFixed(1)} ms shell + ${row.web.toFixed(1)} ms web`,
      )
    }
  }
  const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)]
  const per = targets.map((t) => median(t.rows.map((row) => row.shell + row.web)))
  const shell = targets.map((t) => median(t.rows.map((row) => row.shell)))
  console.log(
    `median CPU per frame: zentil ${per[0].toFixed(1)} ms (shell ${shell[0].toFixed(1)}), bare window ${per[1].toFixed(1)} ms ` +
      `(shell ${shell[1].toFixed(1)}), ratio ${(per[0] / per[1]).toFixed(2)}× (shell ${(shell[0] / shell[1]).toFixed(2)}×)`,
  )
} finally {
  for (const t of targets) await t.driver.stop().catch(() => {})
  await appProfile.cleanup()
  await bareProfile.cleanup()
}
