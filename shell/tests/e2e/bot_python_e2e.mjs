// The bot dialog and the Python set-up banner in the real window, on the real agent server with
// its fake messaging gateways (AGENTRY_IM_FAKE=1) and a stand-in uv on the PATH
// (standin-uv/uv), clicked and typed through xdotool on the test display:
//   - Python: the banner offers the install at start; a set-up that fails half-way shows its error
//     with "重试"; a set-up cancelled (the button pressed twice) and cancelled once more ends in a
//     clear state; the next one walks every stage to "安装完成！", the dialog closes and the ready
//     toast shows; the help menu's entry then shows the status card.
//   - Bot: the robot button opens the dialog; Weixin goes from the QR code to connected, the
//     im-bot project opens in the sidebar, the test passes; Feishu credentials typed key by key
//     reach the server's configuration and the switch starts the gateway; disconnecting Weixin
//     and switching Feishu off closes the project again.
//   node bot_python_e2e.mjs <path of zentil>
// Exits 77 (skipped) without a display, WebKitWebDriver, xdotool or the agent server beside the app.
import { existsSync, readFileSync, writeFileSync } from "node:fs"
import { dirname, join } from "node:path"
import assert from "node:assert/strict"
import { Checks, Driver, agentApi, click as clickWith, isolatedProfile, realWindowArgs, screenshots, statusRecordingWrapper, typeInto, xdotool } from "./harness.mjs"

const { app } = realWindowArgs("bot_python_e2e.mjs")
if (existsSync(join(dirname(app), "uv"))) {
  console.log("SKIP: a uv is bundled beside the app; this check needs the one on the PATH")
  process.exit(77)
}

const profile = isolatedProfile({ pythonOffer: true })
const control = join(profile.root, "uv-control")
const uvLog = join(profile.root, "uv.log")
writeFileSync(control, "")
profile.env.PATH = `${join(import.meta.dirname, "standin-uv")}:${profile.env.PATH}`
profile.env.STANDIN_UV_CONTROL = control
profile.env.STANDIN_UV_LOG = uvLog
profile.env.AGENTRY_IM_FAKE = "1"
// The test machine has a system Python; the banner must see none until the set-up made one.
profile.env.ZENTIL_FORCE_NO_PYTHON = "1"

const { wrapper } = statusRecordingWrapper(profile.root, app)
const driver = new Driver(profile.env)
const xdo = xdotool(profile.env)
const shot = screenshots(driver, "bot-python")
const checks = new Checks({ onFail: (name) => shot(`failed-${name}`) })
const click = (selector, text) => clickWith(driver, xdo, selector, { text })
const textOf = (selector) => driver.textOf(selector)
const exists = (selector) => driver.has(selector)
const waitText = (selector, wanted, ms = 20000) =>
  driver.waitFor(async () => {
    const t = await textOf(selector)
    return t !== null && (wanted instanceof RegExp ? wanted.test(t) : t.includes(wanted)) ? t : false
  }, `${selector} to read ${wanted}`, ms)
const waitGone = (selector, ms = 20000) => driver.waitFor(async () => !(await exists(selector)), `${selector} to go`, ms)

// Every distinct stage line the progress view showed, recorded in the page.
const recordStages = () =>
  driver.execute(`
    window.__stages = []
    const record = () => {
      const stage = document.querySelector('[data-slot="python-stage"]')
      const pct = document.querySelector('[data-slot="python-pct"]')
      if (!stage || !pct) return
      const line = stage.textContent + " " + pct.textContent
      if (window.__stages.at(-1) !== line) window.__stages.push(line)
    }
    window.__stageObserver?.disconnect()
    window.__stageObserver = new MutationObserver(record)
    window.__stageObserver.observe(document.body, { subtree: true, childList: true, characterData: true })`)
const stages = () => driver.execute("return window.__stages")
const noSpinner = async () => assert.equal(await exists('[data-slot="python-spinner"]'), false, "a spinner still turns")

let request = null
const api = async (method, path) => (await request(method, path)).json

try {
  await driver.startSignedIn(wrapper)
  request = agentApi(await driver.agentServer())
  await driver.waitFor(() => xdo.appWindow(), "the window")

  await checks.run("the banner offers the install when no Python is found", async () => {
    await waitText('[data-action="python-install"]', "一键安装 Python", 30000)
    assert.match(await textOf('[data-component="python-setup"]'), /配置 Python 环境[\s\S]*数据分析与可视化/)
    await shot("python-offer")
  })

  await checks.run("a set-up that fails half-way shows its error, close and retry", async () => {
    writeFileSync(control, "fail=pip")
    await recordStages()
    await click('[data-action="python-install"]')
    await waitText('[data-slot="python-error"]', "Failed to install packages: uv command failed: error: Failed to fetch", 30000)
    assert.equal(await textOf('[data-action="python-install"]'), "重试")
    assert.equal(await textOf('[data-action="python-dismiss"]'), "关闭")
    await noSpinner()
    const seen = await stages()
    assert.deepEqual(seen.slice(-2), ["正在创建虚拟环境... 40%", "正在安装基础包... 60%"], seen.join(" | "))
  })

  await checks.run("a set-up cancelled (pressed twice) and cancelled again ends cleared, without a spinner", async () => {
    writeFileSync(control, "slow=pip")
    for (let round = 0; round < 2; round++) {
      await click('[data-action="python-install"]')
      await waitText('[data-slot="python-stage"]', "正在安装基础包...", 30000)
      if (round === 0) await click('[data-action="python-cancel"]')
      else {
        // Pressed twice in a row: the first press locks the button before the second lands.
        const locked = await driver.execute(`const button = document.querySelector('[data-action="python-cancel"]')
          button.click(); const locked = button.disabled && button.textContent === "取消中..."; button.click(); return locked`)
        assert.equal(locked, true, "the cancel button did not lock")
      }
      await waitText('[data-action="python-install"]', "重试", 30000)
      const error = await textOf('[data-slot="python-error"]')
      assert.ok(["安装已取消", "Installation cancelled by user"].includes(error), error)
      await noSpinner()
    }
    await shot("python-cancelled")
  })

  await checks.run("the next set-up walks every stage to ready; the toast shows the version", async () => {
    writeFileSync(control, "")
    await recordStages()
    await click('[data-action="python-install"]')
    await waitText('[data-component="python-ready-toast"]', "Python 环境已就绪", 60000)
    assert.match(await textOf('[data-component="python-ready-toast"]'), /Python 3\.12\.8/)
    assert.equal(await exists('[data-component="python-setup"]'), false)
    const seen = await stages()
    for (const line of ["正在安装 Python... 10%", "正在创建虚拟环境... 40%", "正在安装基础包... 60%", "正在验证安装... 90%", "安装完成！ 100%"])
      assert.ok(seen.includes(line), `missing "${line}" in ${seen.join(" | ")}`)
    const log = readFileSync(uvLog, "utf8")
    assert.match(log, /^pip install --python \S+python-env numpy pandas openpyxl xlrd matplotlib requests chardet python-docx$/m)
    await shot("python-ready")
    await waitGone('[data-component="python-ready-toast"]', 10000)
  })

  await checks.run("the help menu's entry shows the status card", async () => {
    await click('[data-action="help"]')
    await click('[data-action="python-setup"]')
    await waitText('[data-slot="python-version"]', "版本：Python 3.12.8")
    assert.match(await textOf('[data-slot="python-path"]'), /python-env\/bin\/python$/)
    await click('[data-action="python-status-ok"]')
    await waitGone('[data-component="python-status"]')
  })

  const weixinStatus = '[data-section="weixin"] [data-slot="im-section-status"]'
  await checks.run("Weixin goes from the QR code to connected and opens the im-bot project", async () => {
    await click('[data-action="im-bots"]')
    await waitText(weixinStatus, "未连接")
    await click('[data-action="im-weixin-connect"]')
    await waitText(weixinStatus, /等待扫码|已扫码/)
    await waitText(weixinStatus, "已连接", 20000)
    await driver.waitFor(() => exists('[data-slot="rail-project"][data-worktree$="im-bot"]'), "the im-bot project in the sidebar")
    const status = await api("GET", "/im/status")
    assert.equal(status.weixin.connected, true)
    await click('[data-action="im-test-weixin"]')
    await waitText('[data-slot="im-test-badge"]', /通过|警告/)
    assert.match(await textOf('[data-slot="im-test-body"]'), /PASS The fake weixin service answers/)
    await shot("bot-connected")
    await click('[data-action="im-test-close"]')
  })

  await checks.run("Feishu credentials typed key by key reach the server; the switch starts the gateway", async () => {
    await click('[data-section="feishu"] [data-slot="im-section-header"]')
    await typeInto(driver, xdo, '[data-field="appId"]', "cli_e2e")
    await typeInto(driver, xdo, '[data-field="appSecret"]', "s3cret")
    await driver.waitFor(async () => (await api("GET", "/im/config")).feishu?.appSecret === "s3cret", "the secret saved")
    const config = await api("GET", "/im/config")
    assert.equal(config.feishu.appId, "cli_e2e")
    assert.equal(config.weixin.enabled, true)
    await click('[data-section="feishu"] [data-slot="switch-control"]')
    await waitText('[data-section="feishu"] [data-slot="im-section-status"]', "已连接")
    assert.equal((await api("GET", "/im/status")).feishu.connected, true)
  })

  await checks.run("disconnecting Weixin and switching Feishu off closes the im-bot project", async () => {
    await click('[data-action="im-weixin-disconnect"]')
    await waitText(weixinStatus, "未连接")
    assert.equal(await exists('[data-slot="rail-project"][data-worktree$="im-bot"]'), true, "closed while Feishu is still on")
    await click('[data-section="feishu"] [data-slot="switch-control"]')
    await waitText('[data-section="feishu"] [data-slot="im-section-status"]', "未连接")
    await driver.waitFor(async () => !(await exists('[data-slot="rail-project"][data-worktree$="im-bot"]')), "the im-bot project to close")
    const config = await api("GET", "/im/config")
    assert.equal(config.weixin.enabled, false)
    assert.equal(config.feishu.enabled, false)
  })
} catch (e) {
  await checks.fail("set-up", e)
} finally {
  await driver.stop()
  if (checks.failed === 0 && !process.env.ZENTIL_E2E_KEEP) await profile.cleanup()
  else console.log(`kept ${profile.root} for inspection`)
  process.exit(checks.exitCode())
}
