// A signed-in page in Chromium against a loopback agent with projects and sessions already open:
// the scene of the frame's screenshots and of the project-switch benchmark.
import fs from "node:fs"
import path from "node:path"
import { chromium, type Browser, type Page } from "playwright-core"
import { base64Encode } from "../src/context/routes-directory"
import { startFakeAgent } from "./fake-agent"
import { serve } from "./serve"
import { signedInScript } from "./signed-in"

const DIST = path.resolve(import.meta.dirname, "../dist")
const standin = fs.readFileSync(path.join(import.meta.dirname, "standin-ipc.js"), "utf8")

export interface SceneProject {
  worktree: string
  sessions: number | string[]
  vcs?: string
}

export async function openScene(options: { projects: SceneProject[]; colorScheme?: "light" | "dark"; viewport?: { width: number; height: number } }) {
  if (!fs.existsSync(path.join(DIST, "index.html"))) throw new Error("Build the page first (npm run build)")
  const server = await serve(DIST)
  const agent = await startFakeAgent()
  const now = Date.now()
  for (const project of options.projects) {
    const titles = typeof project.sessions === "number" ? Array.from({ length: project.sessions }, (_, i) => `Session ${i + 1}`) : project.sessions
    titles.forEach((title, i) =>
      agent.createSession(project.worktree, `ses_${base64Encode(project.worktree).slice(-6)}_${String(i).padStart(5, "0")}`, title, { updated: now - (i + 2) * 3_600_000 }),
    )
  }
  agent.handle("GET /project", () => options.projects.map((p, i) => ({ id: `p${i}`, worktree: p.worktree, vcs: p.vcs, time: { created: now - i * 86_400_000, updated: now - i * 3_600_000 } })))
  const browser: Browser = await chromium.launch({ executablePath: process.env.ZENTIL_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] })
  const context = await browser.newContext({ locale: "en-US", colorScheme: options.colorScheme ?? "light", viewport: options.viewport ?? { width: 1280, height: 800 } })
  await context.addInitScript(standin)
  await context.addInitScript(signedInScript({ url: agent.url }))
  const dirs = options.projects.map((p) => p.worktree)
  // every folder was acknowledged before, the sidebar is open
  await context.addInitScript(`localStorage.setItem("zentil_safety_confirmed_dirs", ${JSON.stringify(JSON.stringify(dirs))})`)
  const page: Page = await context.newPage()
  await page.goto(server.url)
  await page.waitForSelector('[data-component="project-shell"]')
  await page.evaluate((d) => ((window as unknown as { __STANDIN_PICK__: string[] }).__STANDIN_PICK__ = d), dirs)
  await page.keyboard.press("Control+o")
  await page.waitForFunction((n) => document.querySelectorAll('[data-slot="rail-project"]').length === n, dirs.length)
  if (!(await page.$('[data-component="sidebar"]'))) await page.keyboard.press("Control+b")
  await page.waitForSelector('[data-component="sidebar"]')
  return {
    page,
    agent,
    close: async () => {
      await browser.close()
      await agent.close()
      await server.close()
    },
  }
}
