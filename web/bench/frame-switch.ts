// Time to switch between two projects of 1,000 sessions each in the sidebar, in headless Chromium
// against a loopback agent: from the click on the other project until its session list shows.
// Usage: npm run build && npx vite-node bench/frame-switch.ts [switches]
import { openScene } from "../test/frame-scene"

const switches = Number(process.argv[2] ?? 20)
const A = "/home/ann/alpha"
const B = "/home/ann/beta"
const scene = await openScene({ projects: [{ worktree: A, sessions: 1000 }, { worktree: B, sessions: 1000 }] })
const { page } = scene

async function switchTo(worktree: string): Promise<number> {
  return page.evaluate(async (dir) => {
    const shown = () =>
      document.querySelector(`[data-component="project-panel"][data-worktree="${CSS.escape(dir)}"]`) &&
      document.querySelector(`[data-component="session-list"][data-directory="${CSS.escape(dir)}"] [data-session]`)
    const start = performance.now()
    document.querySelector<HTMLElement>(`[data-slot="rail-project"][data-worktree="${CSS.escape(dir)}"]`)!.click()
    while (!shown()) await new Promise((r) => requestAnimationFrame(r))
    return performance.now() - start
  }, worktree)
}

// warm both projects once
await switchTo(A)
await switchTo(B)
const times: number[] = []
for (let i = 0; i < switches; i++) times.push(await switchTo(i % 2 === 0 ? A : B))
times.sort((x, y) => x - y)
const loaded = await page.evaluate(() => document.querySelectorAll('[data-component="sidebar"] [data-session]').length)
console.log(`project switch, 2 projects x 1000 sessions (${loaded} rows shown): median ${times[times.length >> 1].toFixed(1)} ms, p90 ${times[Math.floor(times.length * 0.9)].toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms over ${switches} switches`)
await scene.close()
