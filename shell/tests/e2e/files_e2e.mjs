// File previews in the real window on the real agent server: the scripted fake model provider
// has the agent write a Word document through a bash step (Python's zipfile); the document,
// opened as a file tab of the session, renders in the side panel's sandboxed preview frame; the
// step's long lines scroll sideways in its output box; a sheet wider than its frame shows its
// last column whole.
//   node files_e2e.mjs <path of zentil> <path of agentry-fake-provider> [screenshot path]
// Exits 77 (skipped) without a display, WebKitWebDriver, python3, xdotool or the agent server beside the app.
import { existsSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, agentApi, base64url, click, enableFakeModel, projectProfile, realWindowArgs, screenshots, sleep, useFakeModel, xdotool } from "./harness.mjs"
import * as XLSX from "../../../web/node_modules/xlsx/xlsx.mjs"

const {
  app,
  fakeProvider,
  args: [screenshotPath],
} = realWindowArgs("files_e2e.mjs", { fakeProvider: true, tools: ["python3", "xdotool"], usage: ["[screenshot path]"] })

const { profile, project } = projectProfile({ "notes.md": "# Notes\n" })
// 30 columns: far wider than the side panel
const wide = XLSX.utils.book_new()
const rows = Array.from({ length: 4 }, (_, r) => Array.from({ length: 30 }, (_, c) => (c === 29 ? `END-${r}` : `row ${r} column ${c + 1}`)))
XLSX.utils.book_append_sheet(wide, XLSX.utils.aoa_to_sheet(rows), "Wide")
writeFileSync(join(project, "wide.xlsx"), XLSX.write(wide, { type: "buffer", bookType: "xlsx" }))

// The agent's bash step: a two-paragraph Word document built with zipfile.
const python = `
import zipfile
W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
with zipfile.ZipFile('report.docx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="' + R + '/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr('word/document.xml', '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="' + W + '"><w:body><w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:rPr><w:b/><w:sz w:val="48"/></w:rPr><w:t>Quarterly Research Report</w:t></w:r></w:p><w:p><w:r><w:t>The agent wrote this document with a bash step.</w:t></w:r></w:p></w:body></w:document>')
`
const script = {
  main: [
    [
      { tool_call: { name: "bash", arguments: { command: `python3 - <<'PY'\n${python}\nPY`, description: "Write the report" }, id: "call_bash" } },
      { finish: "tool_calls" },
    ],
    [{ text: "The report is written. DONE-WRITING" }, { finish: "stop" }],
  ],
  title: [[{ text: "Writing a report" }, { finish: "stop" }]],
}
const { fake, config } = await useFakeModel(fakeProvider, profile, script, { permission: { bash: "allow" } })

const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "files")
const checks = new Checks({ onFail: (name) => shot(`failed-${name}`) })
const has = (selector) => driver.has(selector)

// The tab list of a view is part of the persisted layout; it is written while the page rests on
// the main view, so the session page opens with the document's tab.
async function storeTabs(viewKey, tabs) {
  const rid = (await driver.invoke("plugin:store|load", { path: "agentry.global.dat", options: {} })).value
  const reply = (await driver.invoke("plugin:store|get", { rid, key: "layout" })).value
  const raw = Array.isArray(reply) && reply.length === 2 && typeof reply[1] === "boolean" ? (reply[1] ? reply[0] : null) : reply
  const layout = raw ? (typeof raw === "string" ? JSON.parse(raw) : raw) : {}
  layout.sessionTabs = { ...(layout.sessionTabs ?? {}), [viewKey]: tabs }
  layout.fileTree = { opened: true, previewOpened: true, width: 344, tab: "all" }
  const set = await driver.invoke("plugin:store|set", { rid, key: "layout", value: JSON.stringify(layout) })
  assert.ok(!set.error, `store set: ${set.error}`)
}

try {
  await driver.startSignedIn(app)
  const request = agentApi(await driver.agentServer())
  const api = async (path, body) => (await request("POST", path, project, body)).json
  await enableFakeModel(request, config)
  const session = await api("/session", {})

  await checks.run("the agent's bash step writes a Word document", async () => {
    const sent = await api(`/session/${session.id}/message`, { parts: [{ type: "text", text: "Write the quarterly report" }], model: { providerID: "fake", modelID: "m" } })
    if (!sent?.info?.id) {
      const get = async (path) => (await request("GET", path, project)).text
      throw new Error(`the prompt: ${JSON.stringify(sent)}; providers: ${(await get("/provider")).slice(0, 1500)}; config: ${(await get("/config")).slice(0, 800)}`)
    }
    try {
      await driver.waitFor(() => existsSync(join(project, "report.docx")), "report.docx on disk", 30000)
    } catch (e) {
      const messages = (await request("GET", `/session/${session.id}/message`, project)).text
      throw new Error(`${e.message}; the session: ${messages.slice(0, 3000)}`)
    }
  })

  await checks.run("the document opens as a file tab and its preview renders in the sandboxed frame", async () => {
    const viewKey = `${base64url(project)}/${session.id}`
    await storeTabs(viewKey, { all: ["file://report.docx"], active: "file://report.docx" })
    await driver.openPage(`/${base64url(project)}/session/${session.id}`)
    await driver.waitFor(() => has('[data-component="side-panel"] [data-slot="file-tab"][data-tab="file://report.docx"]'), "the report's tab", 30000)
    await driver.waitFor(() => has('[data-component="file-preview"][data-kind="word"] iframe[data-component="blob-iframe"]'), "the Word preview frame", 30000)
    const sandbox = await driver.execute(`return document.querySelector('iframe[data-component="blob-iframe"]').getAttribute("sandbox")`)
    assert.equal(sandbox, "allow-scripts")
    const frame = await driver.execute(`return document.querySelector('iframe[data-component="blob-iframe"]')`)
    await driver.request("POST", driver.s("/frame"), { id: frame })
    const text = await driver.waitFor(
      async () => {
        const body = await driver.execute(`return document.body ? document.body.innerText : ""`)
        return body.includes("Quarterly Research Report") ? body : null
      },
      "the document's text inside the frame",
      20000,
    )
    assert.match(text, /written this document|wrote this document/)
    await driver.request("POST", driver.s("/frame/parent"), {})
    const box = await driver.execute(`const r = document.querySelector('iframe[data-component="blob-iframe"]').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]`)
    assert.ok(box[2] > 200 && box[3] >= 500, `the frame's box: ${box}`)
    await shot("preview", screenshotPath)
  })

  await checks.run("the bash step's long lines scroll sideways in its output box, bar in view", async () => {
    await click(driver, xdo, '[data-slot="steps-trigger"]')
    const shell = '[data-component="tool"]:has([data-slot="tool-subtitle"])'
    await driver.waitFor(() => driver.execute(`return [...document.querySelectorAll(arguments[0])].some((t) => t.textContent.includes("Write the report"))`, [shell]), "the bash step", 10000)
    await click(driver, xdo, `${shell} [data-slot="tool-header"]`, { text: "Write the report" })
    const output = '[data-component="tool"][data-open] [data-slot="tool-output"]'
    await driver.waitFor(() => has(`${output} pre`), "the step's output", 10000)
    const measure = () =>
      driver.execute(`const out = document.querySelector(arguments[0]), pre = out.querySelector("pre"), o = out.getBoundingClientRect(), p = pre.getBoundingClientRect()
        return { scroll: out.scrollLeft, wide: out.scrollWidth - out.clientWidth, preScrolls: pre.scrollWidth > pre.clientWidth + 1, preRight: p.right, outRight: o.right, outTop: o.top, outBottom: o.bottom, x: o.left + o.width / 2 }`, [output])
    const before = await measure()
    assert.ok(before.wide > 100, `the output box scrolls sideways (${JSON.stringify(before)})`)
    assert.equal(before.preScrolls, false, "the code block is no second scroller")
    // the real wheel sideways over the box, to its end
    const origin = xdo.windowOrigin(xdo.appWindow())
    xdo.run("mousemove", "--sync", String(Math.round(origin.x + before.x)), String(Math.round(origin.y + Math.min(before.outBottom - 10, before.outTop + 60))))
    let after = before
    for (let i = 0; i < 200 && after.scroll < after.wide - 1; i++) {
      xdo.run("click", "7")
      if (i % 10 === 9) after = await measure()
    }
    after = await measure()
    assert.ok(after.scroll >= after.wide - 1, `scrolled to the end (${JSON.stringify(after)})`)
    assert.ok(after.preRight <= after.outRight + 1, `the lines end inside the box (${after.preRight} > ${after.outRight})`)
    await shot("bash-output-scrolled")
  })

  await checks.run("a sheet wider than its frame shows its last column whole", async () => {
    await click(driver, xdo, '#sidebar-file-tree-slot [data-slot="file-tree-row"][data-path="wide.xlsx"]')
    const frameSelector = '[data-component="file-preview"][data-path="wide.xlsx"] iframe[data-component="blob-iframe"]'
    await driver.waitFor(() => driver.execute(`const f = document.querySelector(arguments[0]); return !!f && f.style.display !== "none"`, [frameSelector]), "the sheet's frame", 30000)
    await driver.request("POST", driver.s("/frame"), { id: await driver.execute(`return document.querySelector(arguments[0])`, [frameSelector]) })
    const end = await driver.waitFor(
      () =>
        driver.execute(`const cells = document.querySelectorAll("tr:first-child td"); if (cells.length < 30) return null
          const root = document.scrollingElement; root.scrollLeft = root.scrollWidth
          return { right: cells[cells.length - 1].getBoundingClientRect().right, view: root.clientWidth, wide: root.scrollWidth > root.clientWidth }`),
      "the sheet's cells",
      20000,
    )
    await sleep(200)
    await shot("sheet-scrolled")
    await driver.request("POST", driver.s("/frame/parent"), {})
    assert.ok(end.wide, "the sheet is wider than its frame")
    assert.ok(end.view - end.right >= 16, `the last column ends ${end.view - end.right} px before the frame's edge`)
  })
} catch (e) {
  await checks.fail("setup", e)
  console.log(driver.output.slice(-2000))
} finally {
  await driver.stop()
  fake.stop()
  await profile.cleanup()
}
process.exit(checks.exitCode())
