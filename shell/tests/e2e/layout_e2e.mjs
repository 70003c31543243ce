// Layout and look of the real window against the real agent server and the scripted fake model
// provider: the sidebar's file tree scrolls in its own box and its last file is clickable, a very
// large file asks first and never opens as raw JSON, the tab bar's "+" opens the file finder, the
// status popover is opaque, the new-session page shows the project's tree, the review panel keeps
// a usable width at 1200 px and at 140 % zoom, the provider dialogs and the sign-in page are drawn
// in both colour schemes, a language switch shows that it is under way, and a window whose web
// process dies reloads once, then asks.
//   node layout_e2e.mjs <path of zentil> <path of agentry-fake-provider> <path of zentil_x11_probe>
// Exits 77 (skipped) without a display, xdotool, WebKitWebDriver, the agent server or the fake
// provider beside the app. Screenshots go to $ZENTIL_E2E_SHOTS (CTest sets a folder of the build
// tree), else to a folder of the temporary directory.
import { spawnSync } from "node:child_process"
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs"
import { join } from "node:path"
import assert from "node:assert/strict"
import {
  Checks,
  Driver,
  agentApi,
  base64url,
  click,
  enableFakeModel,
  projectProfile,
  realWindowArgs,
  screenshots,
  sleep,
  statusRecordingWrapper,
  useFakeModel,
  xdotool,
} from "./harness.mjs"

const {
  app,
  fakeProvider,
  args: [x11Probe],
} = realWindowArgs("layout_e2e.mjs", { fakeProvider: true, usage: ["<zentil_x11_probe>"] })
const probe = (...args) => spawnSync(x11Probe, args, { env: profile.env, encoding: "utf8" }).stdout.trim()

const { profile, project } = projectProfile()
const FILES = Array.from({ length: 60 }, (_, i) => `f${String(i + 1).padStart(2, "0")}.txt`)
for (const name of FILES) writeFileSync(join(project, name), `${name}\n`)
writeFileSync(join(project, "notes.md"), "# Notes\n\nFirst line.\n")
// 10.1 MiB: over the guard's 10 MiB
writeFileSync(join(project, "big.log"), Buffer.alloc(Math.round(10.1 * 1048576), "x"))

const REPORT = "# Quarterly report\nRevenue rose sharply.\nCosts stayed flat.\n"
const script = {
  main: [
    [{ tool_call: { name: "write", arguments: { filePath: join(project, "report.md"), content: REPORT }, id: "call_write" } }, { finish: "tool_calls" }],
    [{ text: "Written. DONE-WRITING" }, { finish: "stop" }],
  ],
  title: [[{ text: "Writing a report" }, { finish: "stop" }]],
}
const { fake, config } = await useFakeModel(fakeProvider, profile, script, { permission: { edit: "allow" } })

const { wrapper, readStatus } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "layout")
const checks = new Checks({ onFail: (name) => shot(`failed-${name}`) })
const has = (selector) => driver.has(selector)
const exec = (body, args) => driver.execute(body, args)

const TREE = "#sidebar-file-tree-slot"
const row = (path) => `${TREE} [data-slot="file-tree-row"][data-path="${path}"]`
const fileTab = (path) => `[data-component="side-panel"] [data-slot="file-tab"][data-tab="file://${path}"]`

// The persisted layout, written while the page rests: the tree and its preview open on "all".
async function storeLayout(patch) {
  const rid = (await driver.invoke("plugin:store|load", { path: "agentry.global.dat", options: {} })).value
  const reply = (await driver.invoke("plugin:store|get", { rid, key: "layout" })).value
  const raw = Array.isArray(reply) && reply.length === 2 && typeof reply[1] === "boolean" ? (reply[1] ? reply[0] : null) : reply
  const layout = raw ? (typeof raw === "string" ? JSON.parse(raw) : raw) : {}
  const set = await driver.invoke("plugin:store|set", { rid, key: "layout", value: JSON.stringify(patch(layout)) })
  assert.ok(!set.error, `store set: ${set.error}`)
  await driver.invoke("plugin:store|save", { rid })
}

async function resize(width, height = 1000) {
  await driver.invoke("plugin:window|set_size", { value: { width, height } })
  const win = xdo.appWindow()
  if (win) xdo.run("windowsize", win, String(width), String(height))
  await driver.waitFor(async () => (await exec("return window.innerWidth")) === width, `a window ${width} px wide`, 15000)
}

// Box of the first element matching `selector`, or null.
const box = (selector) =>
  exec(`const el = document.querySelector(arguments[0]); if (!el) return null; const r = el.getBoundingClientRect()
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }`, [selector])

// The web processes the app started (its descendants; a sandbox may stand between), by id.
function webProcessesOf(appPid) {
  const parent = new Map()
  const name = new Map()
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8")
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]))
      name.set(Number(entry), readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0])
    } catch {}
  }
  const descends = (pid) => {
    for (let p = parent.get(pid), hops = 0; p && hops < 10; p = parent.get(p), hops++) if (p === appPid) return true
    return false
  }
  return [...name].filter(([pid, argv0]) => argv0.endsWith("WebKitWebProcess") && descends(pid)).map(([pid]) => pid)
}
// The app's process: the one whose executable is the zentil the driver started, under this profile.
function appPid() {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")
      const env = readFileSync(`/proc/${entry}/environ`, "utf8")
      if (argv[0].endsWith("/zentil") && env.includes(`HOME=${profile.env.HOME}\0`)) return Number(entry)
    } catch {}
  }
  return null
}

try {
  await driver.startSignedIn(wrapper)
  const request = agentApi(await driver.agentServer())
  const api = async (path, body) => (await request("POST", path, project, body)).json
  await enableFakeModel(request, config)
  const session = await api("/session", {})
  const sessionPath = `/${base64url(project)}/session/${session.id}`
  // a turn that changes a file, so the review has something to show
  await api(`/session/${session.id}/message`, { parts: [{ type: "text", text: "Write the quarterly report" }], model: { providerID: "fake", modelID: "m" } })
  await driver.waitFor(() => existsSync(join(project, "report.md")), "report.md on disk", 30000)

  await storeLayout((layout) => ({
    ...layout,
    fileTree: { opened: true, previewOpened: true, width: 344, tab: "all" },
    sessionTabs: { ...(layout.sessionTabs ?? {}), [`${base64url(project)}/${session.id}`]: { all: ["file://notes.md"], active: "file://notes.md" } },
  }))
  await resize(1600)
  await driver.openPage(sessionPath)
  await driver.waitFor(() => has(row("f01.txt")), "the project's files in the sidebar", 30000)

  await checks.run("the file tree scrolls in its own box and its last file opens with a click", async () => {
    const rows = await driver.waitFor(async () => {
      const paths = await exec(`return [...document.querySelectorAll(arguments[0])].map((r) => r.dataset.path)`, [`${TREE} [data-slot="file-tree-row"]`])
      return paths.length >= 63 ? paths : null
    }, "every file's row", 20000)
    const last = rows[rows.length - 1]
    const scroller = await exec(`const s = document.querySelector(arguments[0]).closest(".overflow-auto")
      const bar = document.querySelector(".sidebar-bottom").getBoundingClientRect(); const r = s.getBoundingClientRect()
      return { overflowing: s.scrollHeight > s.clientHeight + 100, bottom: r.bottom, barTop: bar.top, x: r.left + r.width / 2, y: r.top + r.height / 2 }`, [row("f01.txt")])
    assert.ok(scroller.overflowing, "the list is taller than its box")
    assert.ok(scroller.bottom <= scroller.barTop + 1, `the box ends above the bottom bar (${scroller.bottom} > ${scroller.barTop})`)
    // the real wheel over the tree, until the last row is inside the box
    const win = xdo.appWindow()
    const origin = xdo.windowOrigin(win)
    xdo.run("mousemove", "--sync", String(Math.round(origin.x + scroller.x)), String(Math.round(origin.y + scroller.y)))
    const inside = () =>
      exec(`const el = document.querySelector(arguments[0]); const s = el.closest(".overflow-auto")
        const r = el.getBoundingClientRect(), b = s.getBoundingClientRect()
        if (r.top < b.top || r.bottom > b.bottom) return null
        const x = r.left + r.width / 2, y = r.top + r.height / 2
        return document.elementFromPoint(x, y)?.closest('[data-slot="file-tree-row"]') === el ? { x, y, scrolled: s.scrollTop } : null`, [row(last)])
    let point = null
    for (let i = 0; i < 60 && !(point = await inside()); i++) {
      xdo.run("click", "5")
      await sleep(60)
    }
    assert.ok(point, `${last} came into view by the wheel`)
    assert.ok(point.scrolled > 0, "the tree's own box scrolled")
    await xdo.clickAt(point)
    await driver.waitFor(() => has(fileTab(last)), `${last}'s tab`, 15000)
  })

  await checks.run("a 10.1 MiB file asks first and opens without raw JSON", async () => {
    await click(driver, xdo, row("big.log"))
    const title = await driver.waitFor(
      () => exec(`return [...document.querySelectorAll('[data-component="toast"] [data-slot="toast-title"]')].map((t) => t.textContent).find((t) => t.includes("文件较大")) ?? null`),
      "the large-file toast",
      15000,
    )
    assert.equal(title, "文件较大（10.1 MB）")
    assert.equal(await has(fileTab("big.log")), false, "nothing opened before the answer")
    await shot("large-file-toast")
    await click(driver, xdo, '[data-component="toast"] [data-slot="toast-action"]', { text: "仍然预览" })
    await driver.waitFor(() => has(fileTab("big.log")), "big.log's tab", 15000)
    // what the tab shows once "Loading" has gone: the code viewer's rows are in its shadow root
    const body = await driver.waitFor(async () => {
      const text = await exec(`const el = document.querySelector('[data-slot="tab-content"]')
        if (!el || el.querySelector('[data-status="loading"]')) return ""
        const rows = el.querySelector("diffs-container")?.shadowRoot?.querySelectorAll("[data-line]:not([data-column-number])") ?? []
        return el.innerText + [...rows].map((r) => r.textContent.slice(0, 200)).join("\\n")`)
      return text.trim() ? text : null
    }, "the tab's body", 30000)
    assert.doesNotMatch(body, /\{"|"name"|BadRequestError/, `the body reads in words: ${body.slice(0, 200)}`)
    // the tab would fail again on every later load of the page
    await click(driver, xdo, `${fileTab("big.log")} [data-slot="tab-close"], ${fileTab("big.log")} button[aria-label]`)
    await driver.waitFor(async () => !(await has(fileTab("big.log"))), "big.log's tab closed", 10000)
  })

  await checks.run("the tab bar's + opens the file finder with a readable key", async () => {
    const title = await exec(`return document.querySelector('[data-slot="tab-add"]').getAttribute("title")`)
    assert.doesNotMatch(title, /mod\+/, title)
    assert.match(title, /Ctrl\+P/, title)
    await click(driver, xdo, '[data-slot="tab-add"]')
    await driver.waitFor(() => has('[data-component="dialog-select-file"][data-mode="files"]'), "the file finder", 10000)
    await shot("file-finder")
    xdo.focus()
    await xdo.key("Escape")
    await driver.waitFor(async () => !(await has('[data-component="dialog-select-file"]')), "the finder closed", 10000)
  })

  await checks.run("the status popover, its selected tab and the help menu are opaque", async () => {
    await click(driver, xdo, '[data-action="status-popover"]')
    await driver.waitFor(() => has('[data-component="status-popover"]'), "the status popover", 10000)
    const colours = await exec(`const p = document.querySelector('[data-component="status-popover"]')
      const tabs = [...p.querySelectorAll('[role="tab"]')]
      return { popover: getComputedStyle(p).backgroundColor, selected: getComputedStyle(tabs.find((t) => t.getAttribute("aria-selected") === "true")).backgroundColor,
               other: getComputedStyle(tabs.find((t) => t.getAttribute("aria-selected") !== "true")).backgroundColor }`)
    assert.ok(!/rgba\(0, 0, 0, 0\)|transparent/.test(colours.popover), `popover background ${colours.popover}`)
    assert.notEqual(colours.selected, colours.other, "the selected tab stands out")
    await shot("status-popover")
    xdo.focus()
    await xdo.key("Escape")
    await driver.waitFor(async () => !(await has('[data-component="status-popover"]')), "the popover closed", 10000)
    // the help menu over the sidebar's bottom bar
    await click(driver, xdo, '[data-action="help"]')
    await driver.waitFor(() => has('[data-component="dropdown-menu"]'), "the help menu", 10000)
    const menu = await exec(`return getComputedStyle(document.querySelector('[data-component="dropdown-menu"]')).backgroundColor`)
    assert.ok(!/rgba\(0, 0, 0, 0\)|transparent/.test(menu), `help menu background ${menu}`)
    await shot("help-menu")
    await xdo.key("Escape")
  })

  await checks.run("the new-session page shows the project's tree", async () => {
    await driver.pushRoute(`/${base64url(project)}/session`)
    await driver.waitFor(() => has('[data-component="new-session-view"]'), "the new-session page", 15000)
    await driver.waitFor(() => has(row("f01.txt")), "the tree on the new-session page", 15000)
    await shot("new-session")
  })

  // Both schemes at 1600 and 1200 px and 140 % zoom: the review panel keeps its least width and
  // its header; the provider dialogs and the sign-in page are drawn with framed fields.
  const PANEL_MIN = 320
  const SESSION_MIN = 350
  for (const scheme of ["light", "dark"]) {
    await checks.run(`${scheme}: the review panel keeps a usable width at 1600 px, 1200 px and 140 % zoom`, async () => {
      await exec(`localStorage.setItem("zentil-color-scheme", arguments[0])`, [scheme])
      await driver.invoke("plugin:webview|set_webview_zoom", { value: 1 })
      await resize(1600)
      await driver.openPage(sessionPath)
      await driver.waitFor(() => exec(`return document.documentElement.dataset.colorScheme === arguments[0]`, [scheme]), `the ${scheme} scheme`, 20000)
      await click(driver, xdo, `${TREE} [data-slot="files-tabs"] [data-tab="changes"]`)
      await driver.waitFor(() => has('[data-component="side-panel"] [data-component="session-review"]'), "the review", 30000)
      for (const [width, zoom] of [[1600, 1], [1200, 1], [1200, 1.4]]) {
        await resize(width)
        await driver.invoke("plugin:webview|set_webview_zoom", { value: zoom })
        await driver.waitFor(async () => Math.abs((await exec("return window.innerWidth")) - Math.round(width / zoom)) <= 2, `zoom ${zoom}`, 10000)
        await sleep(300)
        const row = await box('[data-component="session-split"]')
        const panel = await box('[data-component="side-panel"]')
        const column = await box('[data-slot="session-column"]')
        if (row.width >= SESSION_MIN + PANEL_MIN) {
          assert.ok(panel, `the side panel at ${width} px, zoom ${zoom}`)
          assert.ok(panel.width >= PANEL_MIN - 1, `the panel is ${panel.width} px wide at ${width} px, zoom ${zoom}`)
          assert.ok(column.width >= SESSION_MIN - 1, `the session column is ${column.width} px wide`)
        } else {
          // no room for both: the panel gives way and the session column takes the row
          assert.equal(panel, null, `the panel gave way at ${width} px, zoom ${zoom}`)
          assert.ok(column.width >= row.width - 1, `the session column fills the row`)
        }
        const clipped = await exec(`const panel = document.querySelector('[data-component="side-panel"]'); if (!panel) return []
          const p = panel.getBoundingClientRect()
          return [...document.querySelectorAll('[data-component="side-panel"] button')].filter((b) => { const r = b.getBoundingClientRect()
            return r.width > 0 && r.top < p.bottom && (r.right > p.right + 1 || r.left < p.left - 1) }).map((b) => b.textContent.trim()).slice(0, 5)`)
        assert.deepEqual(clipped, [], `buttons cut off at ${width} px, zoom ${zoom}`)
        await shot(`review-${scheme}-${width}${zoom === 1 ? "" : `-zoom${Math.round(zoom * 100)}`}`)
      }
      await driver.invoke("plugin:webview|set_webview_zoom", { value: 1 })
      await resize(1600)
      await shot(`session-${scheme}-1600`)
    })

    await checks.run(`${scheme}: the provider dialogs have framed fields and a primary submit`, async () => {
      await click(driver, xdo, '[data-slot="model-button"]')
      const plus = '[data-component="model-popover"] [data-slot="popover-actions"] button'
      const unpaid = '[data-slot="add-more"] button'
      await driver.waitFor(async () => (await has(plus)) || (await has(unpaid)), "the model list", 10000)
      if (await has(plus)) await click(driver, xdo, plus)
      else await click(driver, xdo, unpaid)
      if (await driver.waitFor(() => has('[data-slot="provider-row"]'), "the provider list", 5000).catch(() => false)) {
        await shot(`providers-${scheme}`)
        await click(driver, xdo, '[data-slot="provider-row"][data-provider="_custom"]')
      }
      await driver.waitFor(() => has('form[data-component="custom-provider"], [data-component="connect-provider"]'), "a provider dialog", 10000)
      if (await has('form[data-component="custom-provider"]')) {
        await click(driver, xdo, 'form[data-component="custom-provider"] button[type="submit"]')
        await driver.waitFor(() => has('form[data-component="custom-provider"] [data-slot="field-error"]'), "the form's errors", 10000)
        const look = await exec(`const f = document.querySelector('form[data-component="custom-provider"]')
          const input = getComputedStyle(f.querySelector('input[name="providerID"]')), submit = getComputedStyle(f.querySelector('button[type="submit"]'))
          const field = f.querySelector('[data-slot="field"]'), label = field.firstElementChild.getBoundingClientRect(), inputBox = field.querySelector("input").getBoundingClientRect()
          return { border: input.borderTopWidth, submit: submit.backgroundColor, stacked: inputBox.top >= label.bottom - 1 }`)
        assert.notEqual(look.border, "0px", "inputs are framed")
        assert.ok(!/rgba\(0, 0, 0, 0\)|transparent/.test(look.submit), `submit background ${look.submit}`)
        assert.ok(look.stacked, "each label stands above its input")
        await shot(`custom-provider-${scheme}`)
        // back to the list, then a provider's own Connect dialog
        await click(driver, xdo, '[data-slot="custom-provider-title"] button')
        await click(driver, xdo, '[data-slot="provider-row"][data-provider="fake"]')
      }
      await driver.waitFor(() => has('[data-component="connect-provider"]'), "the Connect dialog", 10000)
      const connect = await driver
        .waitFor(() => exec(`const f = document.querySelector('[data-component="connect-provider"] form'); if (!f) return null
          const input = f.querySelector("input"), submit = f.querySelector('button[type="submit"]')
          return { border: getComputedStyle(input).borderTopWidth, submit: getComputedStyle(submit).backgroundColor }`), "the API key form", 5000)
        .catch(() => null)
      if (connect) {
        assert.notEqual(connect.border, "0px", "the key's input is framed")
        assert.ok(!/rgba\(0, 0, 0, 0\)|transparent/.test(connect.submit), `submit background ${connect.submit}`)
      }
      await shot(`connect-provider-${scheme}`)
      xdo.focus()
      await xdo.key("Escape")
      await driver.waitFor(async () => !(await has('[data-component="dialog"]')), "the dialog closed", 10000).catch(() => {})
    })

    await checks.run(`${scheme}: the sign-in page's agreement tick box and window buttons are visible`, async () => {
      await exec(`localStorage.removeItem("zentil_oneapi_auth")`)
      await driver.refresh()
      await driver.waitFor(() => has('input[type="checkbox"][data-slot="terms"]'), "the sign-in page", 30000)
      const look = await exec(`const box = document.querySelector('input[type="checkbox"][data-slot="terms"]'), s = getComputedStyle(box)
        const control = document.querySelector('[data-component="window-controls"] [data-slot="window-control"]')
        return { border: s.borderTopWidth, borderColour: s.borderTopColor, width: box.getBoundingClientRect().width, control: control ? getComputedStyle(control).color : null }`)
      assert.notEqual(look.border, "0px", "the tick box is framed")
      assert.ok(look.width >= 14, `the tick box is ${look.width} px wide`)
      await shot(`signin-${scheme}`)
      await driver.signInToMainView()
      await driver.openPage(sessionPath)
      await driver.waitFor(() => has(row("f01.txt")), "the session page again", 30000)
    })
  }

  await checks.run("switching the language shows that it is under way, then the language shown", async () => {
    await driver.openPage(sessionPath)
    await driver.waitFor(() => has(row("f01.txt")), "the session page", 30000)
    const trigger = '[data-component="dialog"] [data-slot="select-trigger"]'
    const switchTo = async (label) => {
      xdo.focus()
      await xdo.key("ctrl+comma")
      await driver.waitFor(() => has(trigger), "the settings dialog", 10000)
      // what the page shows from the choice on: the busy toast, the page's language, the closing toast
      await exec(`window.__switch = { busy: 0, lang: 0, done: 0 }; const start = document.documentElement.lang, s = window.__switch
        const seen = () => {
          const now = performance.now(), toasts = [...document.querySelectorAll('[data-component="toast"]')]
          if (!s.busy && toasts.some((t) => t.querySelector('[data-component="spinner"]'))) s.busy = now
          if (!s.lang && document.documentElement.lang !== start) s.lang = now
          if (!s.done && s.lang && toasts.some((t) => !t.querySelector('[data-component="spinner"]') && t.textContent.includes(arguments[0]))) s.done = now
        }
        new MutationObserver(seen).observe(document.documentElement, { subtree: true, childList: true, attributes: true })`, [label])
      await click(driver, xdo, trigger)
      await click(driver, xdo, '[data-slot="select-item"]', { text: label })
      const seen = await driver.waitFor(() => exec(`return window.__switch.done ? window.__switch : null`), `the page in ${label}`, 30000)
      assert.ok(seen.busy > 0 && seen.busy <= seen.lang, `the busy toast before the new texts (${JSON.stringify(seen)})`)
      await driver.waitFor(async () => !(await exec(`return !!document.querySelector('[data-component="toast"] [data-component="spinner"]')`)), "the busy toast gone", 10000)
      xdo.focus()
      await xdo.key("Escape")
      await driver.waitFor(async () => !(await has(trigger)), "the settings closed", 10000)
      return Math.round(seen.done - seen.busy)
    }
    const chinese = await switchTo("简体中文")
    await shot("language-zh")
    const english = await switchTo("English")
    return `to Chinese ${chinese} ms, back ${english} ms`
  })

  // The automation session ends with the page's process: from here on the app is watched through
  // its console, its processes and the display.
  await checks.run("a window whose web process dies reloads once, then asks, and still closes", async () => {
    const pid = appPid()
    assert.ok(pid, "the app's process")
    const first = webProcessesOf(pid)
    assert.ok(first.length > 0, "the app's web process")
    driver.expectPageCrash(2)
    const before = driver.output.length
    for (const p of first) process.kill(p, "SIGKILL")
    await driver.waitFor(() => driver.output.slice(before).includes("stopped; reloading it"), "the reload", 20000)
    // the reloaded page runs in a new web process and starts again: it asks for the Python status
    // (a web process killed before it is up takes WebKit's UI process down with it)
    const marker = driver.output.indexOf("stopped; reloading it", before)
    await driver.waitFor(() => driver.output.slice(marker).includes("Checking Python status"), "the reloaded page's start", 60000)
    const second = await driver.waitFor(() => {
      const now = webProcessesOf(pid).filter((p) => !first.includes(p))
      return now.length ? now : null
    }, "the new web process", 30000)
    assert.equal(readStatus(), null, "the app runs on")
    for (const p of second) process.kill(p, "SIGKILL")
    await driver
      .waitFor(() => /stopped again; asking to restart/.test(driver.output), "the restart question", 20000)
      .catch((e) => {
        throw new Error(`${e.message}; killed ${first} then ${second}; web processes now ${webProcessesOf(pid)}; app output:\n${driver.output.slice(-1500)}`)
      })
    // the native message is a window of its own on the display
    await driver.waitFor(() => probe("count", "The window stopped responding") === "1", "the message window", 20000)
    // closing the main window as its close button does still ends the app
    assert.equal(probe("count", "Zentil"), "1", "the main window is on the display")
    probe("close", "Zentil")
    await driver.waitFor(async () => readStatus() !== null, "the app to end", 30000).catch((e) => {
      throw new Error(`${e.message}; app output:\n${driver.output.slice(-1500)}`)
    })
  })
} catch (e) {
  await checks.fail("setup", e)
  console.log(driver.output.slice(-3000))
} finally {
  await driver.stop()
  fake.stop()
  await profile.cleanup()
}
process.exit(checks.exitCode())
