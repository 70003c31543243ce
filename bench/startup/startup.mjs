// Start-up figures of `zentil`: over several runs, the time from starting the process to the
// page's first script and to its first paint, and the resident memory of the shell process and
// its web processes once the page is shown. All runs share one fresh profile: the first is a
// cold start (font and web caches are built), the others are warm.
//   node bench/startup.mjs <path of zentil> [runs]
import { chmodSync, readFileSync, readdirSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import { Driver, isolatedProfile, sleep } from "../shell/tests/e2e/harness.mjs"

const app = process.argv[2]
const runs = Number(process.argv[3] || 5)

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

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const rows = []
const profile = isolatedProfile()
for (let i = 0; i < runs; i++) {
  const marks = join(profile.root, "start")
  const wrapper = join(profile.root, "zentil-timed.sh")
  // Records the moment and the pid of the exec that becomes zentil.
  writeFileSync(wrapper, `#!/bin/sh\necho "$$ $(date +%s%N)" > "${marks}"\nexec "${app}" "$@"\n`)
  chmodSync(wrapper, 0o755)
  const driver = new Driver(profile.env)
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
    const shell = rssKiB(pid)
    const web = descendants(pid).reduce((sum, p) => sum + rssKiB(p), 0)
    rows.push({
      firstScript: timing.origin + timing.script - startMs,
      scriptsDone: timing.origin + timing.scriptsDone - startMs,
      firstPaint: timing.origin + timing.paint - startMs,
      shellMiB: shell / 1024,
      webMiB: web / 1024,
    })
    const r = rows.at(-1)
    console.log(`run ${i + 1}${i === 0 ? " (cold)" : ""}: first script ${r.firstScript.toFixed(0)} ms, page scripts done ${r.scriptsDone.toFixed(0)} ms, ` +
      `first paint ${r.firstPaint.toFixed(0)} ms, shell RSS ${r.shellMiB.toFixed(1)} MiB, web processes RSS ${r.webMiB.toFixed(1)} MiB`)
  } finally {
    await driver.stop()
  }
}
await profile.cleanup()
const warm = rows.slice(1)
const col = (k) => median((warm.length ? warm : rows).map((r) => r[k]))
console.log(`median of ${warm.length || rows.length} warm runs: first script ${col("firstScript").toFixed(0)} ms, page scripts done ${col("scriptsDone").toFixed(0)} ms, ` +
  `first paint ${col("firstPaint").toFixed(0)} ms, shell RSS ${col("shellMiB").toFixed(1)} MiB, web processes RSS ${col("webMiB").toFixed(1)} MiB`)
