// Start-up figures of `zentil` against a bare GTK 4 + WebKitGTK 6 window over the same embedded
// page (bare_window): over several runs of each, taken in turns, the time from starting the
// process to the page's first script and to its first paint, and the resident memory of the
// process and its web processes once the page is shown. Each program has one fresh profile: its
// first run is a cold start (font and web caches are built), the others are warm. Ends with the
// medians of the warm runs and their ratios.
//   node bench/startup/startup.mjs <path of zentil> <path of bare_window> [runs]
import { chmodSync, readFileSync, readdirSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import { Driver, isolatedProfile, sleep } from "../../shell/tests/e2e/harness.mjs"

const programs = [
  { name: "zentil", path: process.argv[2] },
  { name: "bare window", path: process.argv[3] },
]
const runs = Number(process.argv[4] || 5)

function rssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/)
    return m ? Number(m[1]) : 0
  } catch {
    return 0
  }
}

function children(pid) {
  const out = []
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8")
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1])
      if (ppid === pid) out.push(Number(entry))
    } catch {}
  }
  return out
}

function descendants(pid) {
  const all = []
  const queue = children(pid)
  while (queue.length) {
    const p = queue.shift()
    all.push(p)
    queue.push(...children(p))
  }
  return all
}

// The engine's processes (web, network, GPU); the agent server the app starts is not counted.
const webProcesses = (pid) => descendants(pid).filter((p) => comm(p).startsWith("WebKit"))

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim()
  } catch {
    return ""
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

async function measure(program, run) {
  const marks = join(program.profile.root, "start")
  const wrapper = join(program.profile.root, "timed.sh")
  // Records the moment and the pid of the exec that becomes the program.
  writeFileSync(wrapper, `#!/bin/sh\necho "$$ $(date +%s%N)" > "${marks}"\nexec "${program.path}" "$@"\n`)
  chmodSync(wrapper, 0o755)
  const driver = new Driver(program.profile.env)
  try {
    await driver.start()
    await driver.newSession(wrapper)
    const timing = await driver.waitFor(
      () =>
        driver.execute(`const nav = performance.getEntriesByType("navigation")[0];
          const paint = performance.getEntriesByType("paint");
          const fcp = paint.find((p) => p.name === "first-contentful-paint") || paint[0];
          if (!nav || !nav.domContentLoadedEventEnd || !fcp) return null;
          return { origin: performance.timeOrigin, script: nav.domInteractive, scriptsDone: nav.domContentLoadedEventEnd, paint: fcp.startTime }`),
      "the first paint",
      30000,
    )
    await sleep(1000)
    const [pid, startNs] = readFileSync(marks, "utf8").trim().split(" ").map(Number)
    const startMs = startNs / 1e6
    const r = {
      firstScript: timing.origin + timing.script - startMs,
      scriptsDone: timing.origin + timing.scriptsDone - startMs,
      firstPaint: timing.origin + timing.paint - startMs,
      shellMiB: rssKiB(pid) / 1024,
      webMiB: webProcesses(pid).reduce((sum, p) => sum + rssKiB(p), 0) / 1024,
    }
    console.log(`${program.name} run ${run + 1}${run === 0 ? " (cold)" : ""}: first script ${r.firstScript.toFixed(0)} ms, page scripts done ${r.scriptsDone.toFixed(0)} ms, ` +
      `first paint ${r.firstPaint.toFixed(0)} ms, process RSS ${r.shellMiB.toFixed(1)} MiB, web processes RSS ${r.webMiB.toFixed(1)} MiB`)
    return r
  } finally {
    await driver.stop()
  }
}

for (const program of programs) {
  program.profile = isolatedProfile()
  program.rows = []
}
for (let i = 0; i < runs; i++) for (const program of programs) program.rows.push(await measure(program, i))
const keys = ["firstScript", "scriptsDone", "firstPaint", "shellMiB", "webMiB"]
for (const program of programs) {
  await program.profile.cleanup()
  const warm = program.rows.length > 1 ? program.rows.slice(1) : program.rows
  program.median = Object.fromEntries(keys.map((k) => [k, median(warm.map((r) => r[k]))]))
  const m = program.median
  console.log(`${program.name}, median of ${warm.length} warm runs: first script ${m.firstScript.toFixed(0)} ms, page scripts done ${m.scriptsDone.toFixed(0)} ms, ` +
    `first paint ${m.firstPaint.toFixed(0)} ms, process RSS ${m.shellMiB.toFixed(1)} MiB, web processes RSS ${m.webMiB.toFixed(1)} MiB`)
}
const [app, bare] = programs.map((p) => p.median)
const ratio = (k) => (app[k] / bare[k]).toFixed(2)
console.log(`zentil ÷ bare window: first script ${ratio("firstScript")}×, first paint ${ratio("firstPaint")}×, ` +
  `memory ${((app.shellMiB + app.webMiB) / (bare.shellMiB + bare.webMiB)).toFixed(2)}× (process ${ratio("shellMiB")}×, web processes ${ratio("webMiB")}×)`)
