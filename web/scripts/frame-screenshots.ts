// Screenshots of the project frame in the light and the dark theme, saved under docs/.
// Usage: npm run build && npx vite-node scripts/frame-screenshots.ts
import path from "node:path"
import { openScene } from "../test/frame-scene"

const projects = [
  { worktree: "/home/ann/research/protein-folding", sessions: ["Summarise the 2024 papers", "Compare model accuracy tables", "Draft the methods section", "Plot results by dataset", "Check citations 📚"] },
  { worktree: "/home/ann/reports/quarterly", sessions: ["Q3 numbers", "Slides outline"] },
  { worktree: "/home/ann/notes", sessions: 0 },
]
for (const scheme of ["light", "dark"] as const) {
  const scene = await openScene({ projects, colorScheme: scheme })
  await scene.page.click(`[data-slot="rail-project"][data-worktree="${projects[0].worktree}"]`)
  await scene.page.waitForFunction(() => document.querySelectorAll('[data-component="sidebar"] [data-session]').length >= 5)
  await scene.page.click('[data-component="sidebar"] [data-session] a')
  await scene.page.waitForTimeout(500)
  const file = path.resolve(import.meta.dirname, `../docs/frame-${scheme}.png`)
  await scene.page.screenshot({ path: file })
  console.log(`saved ${path.relative(process.cwd(), file)}`)
  await scene.close()
}
