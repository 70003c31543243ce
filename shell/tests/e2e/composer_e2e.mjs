// The composer in the real window on the real agent server and the scripted fake model
// provider, typed through xdotool on the test display: a suggestion of the new-session view
// fills the prompt without sending it; a prompt with an "@file" mention is
// shown at once and its answer streams; a refused prompt comes back into the editor; a model
// switch reaches the next request; "/undo" and "/redo"; a skill made in the "Create skill" dialog
// is listed at once and a second one of the same name is refused. Text the app puts into the
// prompt never has the placeholder drawn over it.
//   node composer_e2e.mjs <path of zentil> <path of agentry-fake-provider>
// Exits 77 (skipped) without a display, WebKitWebDriver, xdotool or the agent server beside the app.
import assert from "node:assert/strict"
import {
  Checks,
  Driver,
  agentApi,
  base64url,
  pageOrigin,
  projectProfile,
  click,
  realWindowArgs,
  screenshots,
  sleep,
  startFakeProvider,
  typeInto,
  typePrompt,
  writeAgentFiles,
  xdotool,
} from "./harness.mjs"

const { app, fakeProvider } = realWindowArgs("composer_e2e.mjs", { fakeProvider: true })
const checks = new Checks()
let shot = async () => {}

// The fake model provider, answering "You said: …" word by word.
const provider = await startFakeProvider(fakeProvider)
const { profile, project } = projectProfile({ "notes.md": "# Notes\n" })
const baseURL = provider.url.replace(/\/$/, "").endsWith("/v1") ? provider.url : provider.url.replace(/\/$/, "") + "/v1"
writeAgentFiles(profile, {
  model: "fake/echo",
  provider: {
    fake: {
      name: "Fake",
      npm: "@ai-sdk/openai-compatible",
      options: { baseURL, apiKey: "k" },
      models: { echo: { name: "Echo" }, "echo-two": { name: "Echo Two" } },
    },
  },
})

const driver = new Driver(profile.env)
shot = screenshots(driver, "composer")
const xdo = xdotool(profile.env)
const typeText = (text) => xdo.type(text, 40)
const key = (name) => xdo.key(name)
const editorText = () => driver.execute(`return document.querySelector('[data-component="prompt-input"]').innerText.replace(/\\u200B/g, "")`)
let request
const api = async (method, path, body) => {
  const reply = await request(method, path, project, body)
  return { status: reply.status, body: reply.json }
}
const openSession = async (id) => {
  await driver.navigate(`${pageOrigin(await driver.url())}/${base64url(project)}/session${id ? `/${id}` : ""}`)
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="prompt-input"]')`), "the composer", 30000)
  await driver.waitFor(() => driver.execute(`return document.querySelector('[data-slot="model-name"]')?.textContent`), "a model in the prompt bar", 30000)
}

// The placeholder as drawn: the editor's ::before content, "none" when hidden.
const placeholderOver = async (what) => {
  const drawn = await driver.execute(`const box = document.querySelector('[data-component="prompt-input"]')
    return { before: getComputedStyle(box, "::before").content, empty: box.hasAttribute("data-empty"), text: box.innerText }`)
  assert.ok(drawn.before === "none" || drawn.before === "normal" || drawn.before === "", `the placeholder over ${what}: ${JSON.stringify(drawn)}`)
}

try {
  await driver.startSignedIn(app)
  request = agentApi(await driver.agentServer())
  let sessionID

  await checks.run("a suggestion of the new-session view fills the prompt and sends nothing", async () => {
    await openSession()
    const suggestion = "Help me write a report"
    const rect = await driver.waitFor(
      () =>
        driver.execute(
          `const b = [...document.querySelectorAll('[data-component="new-session-view"] [data-slot="suggestion"]')].find((e) => e.textContent === arguments[0])
           if (!b) return null
           const r = b.getBoundingClientRect(); return r.width > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null`,
          [suggestion],
        ),
      "the suggestion buttons",
    )
    xdo.focus()
    xdo.run("mousemove", "--window", xdo.appWindow(), String(Math.round(rect.x)), String(Math.round(rect.y)))
    xdo.run("click", "1")
    await driver.waitFor(async () => (await editorText()).trim() === suggestion, "the suggestion in the editor", 10000)
    await placeholderOver("the suggestion")
    // the editor holds the focus with the caret at the end of the text
    const caret = await driver.execute(`
      const box = document.querySelector('[data-component="prompt-input"]')
      const sel = getSelection()
      if (document.activeElement !== box || !sel.rangeCount || !sel.isCollapsed) return null
      const before = document.createRange()
      before.selectNodeContents(box)
      before.setEnd(sel.getRangeAt(0).startContainer, sel.getRangeAt(0).startOffset)
      return before.toString().replace(/\u200B/g, "").length`)
    assert.equal(caret, suggestion.length, "the caret at the end of the focused editor")
    assert.equal(await driver.execute(`return location.pathname.includes("/session/")`), false, "no session was opened")
    const sessions = await api("GET", `/session`)
    assert.deepEqual(sessions.body, [], "no session was made")
    // the next check starts from an empty editor
    await key("ctrl+a")
    await key("BackSpace")
    await driver.waitFor(async () => (await editorText()).trim() === "", "the editor emptied", 5000)
  })

  await checks.run("a prompt with an @file mention is shown at once and its answer streams", async () => {
    await openSession()
    await typePrompt(driver, xdo, "read @note", 40)
    await driver.waitFor(() => driver.execute(`return [...document.querySelectorAll('[data-slot="popover-item"]')].some((e) => e.textContent.includes("notes.md"))`), "notes.md in the mention list").catch(async (e) => {
      const found = await api("GET", `/find/file?query=note&dirs=true&limit=50`)
      const page = await driver.execute(`return { editor: document.querySelector('[data-component="prompt-input"]').innerText, items: [...document.querySelectorAll('[data-slot="popover-item"]')].map((e) => e.textContent) }`)
      throw new Error(`${e.message}; the server finds ${JSON.stringify(found)}; the page shows ${JSON.stringify(page)}`)
    })
    await key("Return")
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="prompt-input"] [data-type="file"][data-path="notes.md"]')`), "the file pill")
    await key("BackSpace")
    await typeText("please")
    await key("Return")
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-slot="user-body"]')`), "the user's message", 5000)
    sessionID = await driver.waitFor(() => driver.execute(`return location.pathname.split("/session/")[1] || null`), "the new session in the address")
    await driver.waitFor(
      () => driver.execute(`return [...document.querySelectorAll('[data-slot="session-turn-markdown"]')].some((e) => e.textContent.includes("You said"))`),
      "the streamed answer",
      30000,
    )
    const messages = await api("GET", `/session/${sessionID}/message`)
    const user = messages.body.find((m) => m.info.role === "user")
    assert.ok(user.parts.some((p) => p.type === "file" && p.url === `file://${project}/notes.md`), JSON.stringify(user.parts))
  })

  await checks.run("a prompt the server refuses comes back into the editor", async () => {
    await openSession("ses_missing")
    await typePrompt(driver, xdo, "this one is refused", 40)
    await key("Return")
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="toast"]')`), "the failure toast", 10000)
    await driver.waitFor(async () => (await editorText()).trim() === "this one is refused", "the text back in the editor", 5000)
    await placeholderOver("the refused prompt")
  })

  await checks.run("a model chosen in the prompt bar is used by the next request", async () => {
    assert.ok(sessionID, "the first check made a session")
    await openSession(sessionID)
    // The list may be drawn again while the session loads: opened and clicked until chosen.
    await driver.waitFor(
      () =>
        driver.execute(`
          if (document.querySelector('[data-slot="model-name"]')?.textContent === "Echo Two") return true
          const item = document.querySelector('[data-component="model-popover"] [data-model="echo-two"]')
          if (item) item.click()
          else document.querySelector('[data-slot="model-button"]')?.click()
          return false`),
      "Echo Two chosen",
    )
    await typePrompt(driver, xdo, "again", 40)
    await key("Return")
    await driver.waitFor(async () => {
      const messages = await api("GET", `/session/${sessionID}/message`)
      const users = messages.body.filter((m) => m.info.role === "user")
      return users.length === 2 && users[1].info.model?.modelID === "echo-two"
    }, "the second prompt on echo-two", 15000)
  })

  await checks.run("/undo then /redo", async () => {
    await driver.waitFor(
      () => driver.execute(`return [...document.querySelectorAll('[data-slot="session-turn-markdown"]')].filter((e) => e.textContent.includes("You said")).length >= 2`),
      "the second answer",
      30000,
    )
    await typePrompt(driver, xdo, "/undo", 40)
    await key("Return")
    await driver.waitFor(async () => (await editorText()).trim() === "again", "the undone prompt in the editor", 10000)
    await placeholderOver("the undone prompt")
    await key("ctrl+a")
    await key("BackSpace")
    await typePrompt(driver, xdo, "/redo", 40)
    await key("Return")
    await driver.waitFor(async () => (await api("GET", `/session/${sessionID}`)).body?.revert === undefined, "the session unreverted", 10000)
  })

  await checks.run("a draft is in the editor again after a reload, without the placeholder over it", async () => {
    await typePrompt(driver, xdo, "a draft to keep", 40)
    // the store writes its file a moment after the last change
    await sleep(1500)
    await driver.refresh()
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('[data-component="prompt-input"]')`), "the editor after the reload", 30000)
    await driver.waitFor(async () => (await editorText()).trim() === "a draft to keep", "the draft in the editor", 10000).catch(async (e) => {
      const state = await driver.execute(`const box = document.querySelector('[data-component="prompt-input"]'); return { text: box.innerText, empty: box.hasAttribute("data-empty"), send: document.querySelector('[data-slot="prompt-submit"]')?.disabled }`)
      throw new Error(`${e.message}: ${JSON.stringify(state)}`)
    })
    await placeholderOver("the draft")
  })

  await checks.run("a skill made in the Create skill dialog is listed at once; the same name again is refused", async () => {
    const has = (selector) => driver.execute(`return !!document.querySelector(arguments[0])`, [selector])
    const listedSkills = () => driver.execute(`return [...document.querySelectorAll('[data-slot="prompt-skills"] [data-slot="trigger"]')].map((e) => e.textContent)`)
    const openDialog = async (scheme) => {
      await driver.execute(`localStorage.setItem("zentil-color-scheme", arguments[0])`, [scheme])
      await driver.refresh()
      await openSession()
      await driver.waitFor(() => driver.execute(`return document.documentElement.dataset.colorScheme === arguments[0]`, [scheme]), `the ${scheme} scheme`)
      await click(driver, xdo, '[data-slot="skills-button"]')
      await click(driver, xdo, '[data-slot="create-skill-button"]')
      await driver.waitFor(() => has('[data-component="create-skill"]'), "the Create skill dialog")
      await typeInto(driver, xdo, '[data-slot="create-skill-name"]', "release-notes")
    }

    await openDialog("light")
    await click(driver, xdo, '[data-slot="create-skill-template"][data-template="commit-helper"]')
    await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-slot="create-skill-description"]').value.startsWith("Generate conventional commit")`),
      "the template's description",
    )
    await shot("create-skill-light")
    await click(driver, xdo, '[data-slot="create-skill-name"]')
    await key("Return")
    await driver.waitFor(async () => !(await has('[data-component="create-skill"]')), "the dialog closed after saving")
    const commands = (await api("GET", `/command`)).body
    const made = commands.find((c) => c.name === "release-notes")
    assert.equal(made?.source, "skill", JSON.stringify(commands))
    assert.equal(made.description, "Generate conventional commit messages from staged changes")
    await click(driver, xdo, '[data-slot="skills-button"]')
    await driver.waitFor(async () => (await listedSkills()).includes("/release-notes"), "the new skill in the skills list")
    await key("Escape")

    await openDialog("dark")
    await key("Return")
    await driver.waitFor(
      () => driver.execute(`return document.querySelector('[data-slot="create-skill-error"]')?.textContent`),
      "an error in the dialog",
    ).then((text) => assert.equal(text, "Skill already exists"))
    await shot("create-skill-dark-exists")
    await click(driver, xdo, '[data-component="create-skill"] [data-slot="create-skill-actions"] button', { text: "Cancel" })
    await driver.waitFor(async () => !(await has('[data-component="create-skill"]')), "the dialog closed by Cancel")
    await driver.execute(`localStorage.removeItem("zentil-color-scheme")`)
  })
} catch (e) {
  checks.fail("setup", e)
  console.log("--- application and driver output ---\n" + driver.output.slice(-4000))
} finally {
  await driver.stop()
  provider.stop()
  await profile.cleanup()
}
process.exit(checks.exitCode())
