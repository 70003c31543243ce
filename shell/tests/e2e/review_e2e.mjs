// The file side of the session page in the real window against the real agent server and the
// scripted fake model provider: the agent writes a file, the sidebar's tree shows it as added,
// the review shows the turn's change, a comment on one of its lines becomes a prompt chip, and
// an undo after the user rewrote the file keeps it and says so.
//   node review_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, the agent server or the fake
// provider beside the app. With ZENTIL_E2E_SHOTS set to a folder, screenshots are written there.
import { existsSync, readFileSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import {
  Checks,
  Driver,
  agentApi,
  click,
  projectProfile,
  realWindowArgs,
  restartAgentServer,
  screenshots,
  statusRecordingWrapper,
  useFakeModel,
  xdotool,
} from "./harness.mjs"

const { app, fakeProvider } = realWindowArgs("review_e2e.mjs", { fakeProvider: true })

const { profile, project } = projectProfile({ "README.md": "# Project\n" })
const REPORT = "# Quarterly report\nRevenue rose sharply.\nCosts stayed flat.\n"

const script = {
  main: [
    [{ tool_call: { name: "write", arguments: { filePath: join(project, "report.md"), content: REPORT }, id: "call_write" } }, { finish: "tool_calls" }],
    [{ text: "Written. DONE-WRITING" }, { finish: "stop" }],
  ],
  title: [[{ text: "Writing a report" }, { finish: "stop" }]],
}
const { fake, config: agentConfig } = await useFakeModel(fakeProvider, profile, script, { permission: { edit: "allow" } })
const fakeConfig = agentConfig.provider.fake
const configDir = join(profile.env.XDG_CONFIG_HOME, "zentil")
const dataDir = join(profile.env.XDG_DATA_HOME, "zentil")

const { wrapper } = statusRecordingWrapper(profile.root, app)
class Skipped extends Error {}
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "review")
const checks = new Checks({ onFail: (name) => shot(`failed-${name}`) })
const has = (selector) => driver.has(selector)
const textOf = (selector) => driver.textOf(selector)

try {
  await driver.startSignedIn(wrapper)
  // signing in adds the vendor's provider and enables only it: the fake provider is enabled beside it
  const configFile = join(configDir, "agentry.json")
  await driver.waitFor(() => JSON.parse(readFileSync(configFile, "utf8")).enabled_providers, "the vendor's provider in the configuration", 20000).catch(() => {})
  const config = JSON.parse(readFileSync(configFile, "utf8"))
  config.enabled_providers = [...new Set([...(config.enabled_providers ?? []), "fake"])]
  config.provider = { ...config.provider, fake: fakeConfig }
  config.model = "fake/m"
  writeFileSync(configFile, JSON.stringify(config))
  const authFile = join(dataDir, "auth.json")
  const keys = existsSync(authFile) ? JSON.parse(readFileSync(authFile, "utf8")) : {}
  writeFileSync(authFile, JSON.stringify({ ...keys, fake: { type: "api", key: "k" } }))
  // the agent server read its configuration at start: the app starts it again
  const request = agentApi(await restartAgentServer(driver))
  const api = (path, body) => request("POST", path, project, body ?? {})
  if (process.env.ZENTIL_E2E_DEBUG) {
    console.log("config:", readFileSync(configFile, "utf8"))
    const providers = (await request("GET", "/provider", project)).json
    console.log("providers:", JSON.stringify(providers.connected), JSON.stringify(providers.default))
  }
  const session = (await api("/session")).json
  await driver.openSession(project, session.id)
  if (!(await has("#sidebar-file-tree-slot"))) {
    xdo.focus()
    xdo.run("key", "ctrl+b")
  }
  await driver.waitFor(() => has('#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="README.md"]'), "the project's files in the sidebar", 30000)

  await checks.run("a file made on disk appears in the tree", async () => {
    writeFileSync(join(project, "notes.txt"), "made outside the app\n")
    await driver.waitFor(() => has('#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="notes.txt"]'), "the new file's row", 10000)
  })

  // the prompt goes straight to the server: these checks are about what the window shows of the turn
  let refused = null
  const sent = api(`/session/${session.id}/message`, { agent: "build", model: { providerID: "fake", modelID: "m" }, parts: [{ type: "text", text: "Write the quarterly report" }] })
  sent.then(
    async (r) => {
      if (r.status === 200) return
      refused = `${r.status}: ${r.text.slice(0, 300)}`
      console.log(`note: the prompt was answered ${refused}`)
    },
    (e) => (refused = String(e)),
  )
  const written = await driver
    .waitFor(() => existsSync(join(project, "report.md")) || (refused !== null && !refused.includes("ProviderModelNotFoundError") ? "refused" : refused ? "no-model" : false), "the written file", 30000)
    .catch(() => false)
  if (written === "no-model") {
    // the same limit as the conversation check: the server's loop does not find the configured fake model
    console.log("SKIP steps: the agent server's loop does not find the fake provider's model; the agent's write, its review and the line comment need it")
    throw new Skipped()
  }

  await checks.run("the agent's new file shows as added in the tree and as the turn's change in the review", async () => {
    await driver.waitFor(() => existsSync(join(project, "report.md")), "the written file", 30000)
    assert.equal(readFileSync(join(project, "report.md"), "utf8"), REPORT)
    await driver.waitFor(() => has('#sidebar-file-tree-slot [data-path="report.md"][data-kind="add"]'), "the file marked as added", 20000)
    assert.equal(await textOf('#sidebar-file-tree-slot [data-path="report.md"] [data-slot="file-tree-mark"]'), "A")
    // the side panel shows the review while the tree is on its "changes" tab
    await driver.waitFor(() => has('#sidebar-file-tree-slot [data-tab="changes"]'), "the tree's changes tab", 10000)
    await click(driver, xdo, '#sidebar-file-tree-slot [data-tab="changes"]')
    await driver.waitFor(() => has('[data-component="session-review"] [data-file="report.md"][data-open="true"]'), "the review's item", 20000)
    assert.equal(await textOf('[data-file="report.md"] [data-slot="review-change"]'), "Added")
    await driver.waitFor(
      () => driver.execute(`return (document.querySelector('[data-file="report.md"] diffs-container')?.shadowRoot?.querySelectorAll("[data-line]").length ?? 0) >= 3`),
      "the diff's lines",
      20000,
    )
    await shot("added")
  })

  await checks.run("a comment on a line of the change becomes a chip of the prompt", async () => {
    const point = await driver.execute(`
      const root = document.querySelector('[data-file="report.md"] diffs-container').shadowRoot
      const rows = [...root.querySelectorAll('[data-line="2"]')]
      const row = rows[rows.length - 1]
      row.scrollIntoView({ block: "center" })
      const r = row.getBoundingClientRect()
      return { x: r.x + Math.min(80, r.width / 2), y: r.y + r.height / 2 }`)
    await xdo.clickAt(point)
    await driver.waitFor(() => has('[data-component="line-comment-editor"] textarea'), "the comment editor", 10000)
    assert.equal(await textOf('[data-slot="line-comment-label"]'), "Commenting on line 2")
    // the editor takes the focus a moment after it appears (on a busy machine keys typed before
    // that went to the prompt)
    await driver.waitFor(
      () => driver.execute(`return document.activeElement === document.querySelector('[data-component="line-comment-editor"] textarea')`),
      "the comment editor focused",
      30000,
    )
    xdo.run("type", "--delay", "20", "Say by how much")
    await driver.waitFor(async () => (await driver.execute(`return document.querySelector('[data-component="line-comment-editor"] textarea').value`)) === "Say by how much", "the typed comment")
    xdo.run("key", "Return")
    await driver.waitFor(() => has('[data-slot="context-chip"]'), "the prompt's chip", 10000)
    assert.match(await textOf('[data-slot="context-chip"]'), /report\.md.*:2.*Say by how much/)
    await driver.waitFor(() => has('[data-file="report.md"] [data-slot="line-comment"][data-placed="true"]'), "the comment's anchor", 10000)
    await shot("comment")
  })

  await checks.run("after a reload the stored comment's anchor stands at its line without a hover", async () => {
    // the pointer away from the review, so nothing hovers the anchor
    xdo.run("mousemove", "--sync", "5", "5")
    await driver.refresh()
    const anchorAndRow = `const a = document.querySelector('[data-file="report.md"] [data-slot="line-comment"]')
      const root = document.querySelector('[data-file="report.md"] diffs-container')?.shadowRoot
      const rows = root ? [...root.querySelectorAll('[data-line="2"]')] : []
      if (!a || !rows.length) return null
      const row = rows[rows.length - 1].getBoundingClientRect(), box = a.getBoundingClientRect()
      return { placed: a.dataset.placed, opacity: getComputedStyle(a).opacity, offset: Math.abs(box.top + box.height / 2 - (row.top + row.height / 2)) }`
    const at = await driver
      .waitFor(async () => {
        const state = await driver.execute(anchorAndRow)
        return state?.placed === "true" ? state : null
      }, "the anchor placed after the reload", 20000)
      .catch(async (e) => {
        await shot("comment-after-reload-unplaced")
        throw new Error(`${e.message}: ${JSON.stringify(await driver.execute(anchorAndRow))}`)
      })
    assert.ok(at.offset <= 3, `the anchor is centred on line 2 (${at.offset} px off)`)
    assert.notEqual(at.opacity, "0")
    await shot("comment-after-reload")
  })
  await checks.run("an undo after the user rewrote the agent's file keeps it and says so under the timeline", async () => {
    await driver.waitFor(() => driver.execute(`return document.body.textContent.includes("DONE-WRITING")`), "the turn's answer", 30000)
    await driver.waitFor(async () => (await request("GET", `/session/status`, project)).json?.[session.id] === undefined, "the turn's end", 30000)
    writeFileSync(join(project, "report.md"), "# My own report\n")
    const users = (await request("GET", `/session/${session.id}/message`, project)).json.filter((m) => m.info.role === "user")
    const undone = await api(`/session/${session.id}/revert`, { messageID: users[0].info.id })
    assert.equal(undone.status, 200, undone.text)
    await driver.waitFor(() => has('[data-slot="revert-kept"]'), "the line of what the undo kept", 10000)
    assert.match(await textOf('[data-slot="revert-kept"]'), /^Not undone: report\.md \(changed after the agent changed it/)
    assert.equal(readFileSync(join(project, "report.md"), "utf8"), "# My own report\n")
    await shot("undo-kept")
  })
} catch (e) {
  if (!(e instanceof Skipped)) await checks.fail("setup", e)
} finally {
  await driver.stop().catch(() => {})
  fake.stop()
  await profile.cleanup()
}
process.exit(checks.exitCode())
