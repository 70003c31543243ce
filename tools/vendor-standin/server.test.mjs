// Run with: node --test tools/vendor-standin/
import assert from "node:assert/strict"
import { after, before, describe, it } from "node:test"
import { startStandin } from "./server.mjs"

let standin
before(async () => (standin = await startStandin({ quiet: true })))
after(() => standin.server.close())

async function call(method, path, body, headers = {}) {
  const response = await fetch(standin.url + path, {
    method,
    headers: { ...(body ? { "Content-Type": "application/json" } : {}), ...headers },
    body: body ? JSON.stringify(body) : undefined,
  })
  return { status: response.status, cookie: response.headers.get("set-cookie"), json: await response.json() }
}

describe("vendor stand-in", () => {
  it("signs in at the gateway and lists the token it created, for the session's user only", async () => {
    const wrong = await call("POST", "/newapi/api/user/login", { username: "demo", password: "nope" })
    assert.deepEqual(wrong.json, { success: false, message: "用户名或密码错误" })

    const login = await call("POST", "/newapi/api/user/login", { username: "demo", password: "demo12345" })
    assert.equal(login.json.success, true)
    const cookie = login.cookie.split(";")[0]
    const user = { Cookie: cookie, "New-Api-User": String(login.json.data.id) }

    const noSession = await call("POST", "/newapi/api/token/", { name: "Zentil Auto Token" }, { "New-Api-User": user["New-Api-User"] })
    assert.equal(noSession.json.success, false)
    const otherUser = await call("POST", "/newapi/api/token/", { name: "Zentil Auto Token" }, { ...user, "New-Api-User": "1" })
    assert.equal(otherUser.json.success, false)

    assert.equal((await call("POST", "/newapi/api/token/", { name: "Zentil Auto Token", remain_quota: 1 }, user)).json.success, true)
    const list = await call("GET", "/newapi/api/token/?p=0&size=10", undefined, user)
    assert.equal(list.json.data.items[0].name, "Zentil Auto Token")
    assert.match(list.json.data.items[0].key, /^sk-standin-/)
  })

  it("signs in by phone only with the code sent for that purpose", async () => {
    assert.equal((await call("POST", "/sms-api/send", { phone: "1380000", purpose: "login" })).json.success, false)
    assert.equal((await call("POST", "/sms-api/send", { phone: "13800001111", purpose: "bind" })).json.success, true)
    assert.equal((await call("POST", "/sms-api/sms-login", { phone: "13800001111", sms_code: "123456" })).json.success, false)
    await call("POST", "/sms-api/send", { phone: "13800001111", purpose: "login" })
    const signIn = await call("POST", "/sms-api/sms-login", { phone: "13800001111", sms_code: "123456" })
    assert.equal(signIn.json.success, true)
    assert.match(signIn.json.data.username, /^u_1111/)
    const info = await call("POST", "/sms-api/user-info", { token: signIn.json.token })
    assert.equal(info.json.data.quota, signIn.json.data.quota)
    // A code is good for one sign-in.
    assert.equal((await call("POST", "/sms-api/sms-login", { phone: "13800001111", sms_code: "123456" })).json.success, false)
  })

  it("walks a new Weixin user from QR code through binding, with the shared access value", async () => {
    const { json: qr } = await call("GET", "/wechat-api/api/wechat/qrcode")
    const check = () => call("GET", `/wechat-api/api/wechat/check?scene=${qr.scene}`)
    assert.equal((await check()).json.scanned, false)
    await call("GET", `/wechat-api/scan?scene=${qr.scene}`)
    assert.equal((await check()).json.scanned, true)

    const refused = await call("GET", `/wechat-api/api/wechat/user?code=${qr.scene}`, undefined, { Authorization: "wrong" })
    assert.equal(refused.status, 401)
    const user = await call("GET", `/wechat-api/api/wechat/user?code=${qr.scene}`, undefined, { Authorization: "zentil_wechat_users_access_2024" })
    const openid = user.json.data
    assert.deepEqual((await call("POST", "/sms-api/wechat-login", { openid })).json.needBind, true)

    await call("POST", "/sms-api/send", { phone: "13700002222", purpose: "bind" })
    const bind = await call("POST", "/sms-api/wechat-bind", { openid, phone: "13700002222", sms_code: "123456" })
    assert.equal(bind.json.success, true)
    const again = await call("POST", "/sms-api/wechat-login", { openid })
    assert.equal(again.json.data.username, bind.json.data.username)
  })

  it("answers CORS for the calling page with credentials", async () => {
    const response = await fetch(standin.url + "/sms-api/send", { method: "OPTIONS", headers: { Origin: "http://127.0.0.1:5173" } })
    assert.equal(response.status, 204)
    assert.equal(response.headers.get("access-control-allow-origin"), "http://127.0.0.1:5173")
    assert.equal(response.headers.get("access-control-allow-credentials"), "true")
  })
})

describe("vendor stand-in: account-side services", () => {
  const token = () => standin.state.users.get("demo").token
  const tokenHeader = () => ({ "X-Zentil-Token": token() })

  it("keeps the inbox per user and refuses calls without a known token", async () => {
    assert.equal((await call("GET", "/msg-api/unread-count")).status, 401)
    const count = await call("GET", "/msg-api/unread-count", undefined, tokenHeader())
    assert.deepEqual(count.json, { success: true, data: { count: 2 } })
    const page = await call("GET", "/msg-api/messages?page=1&size=2", undefined, tokenHeader())
    assert.equal(page.json.data.total, 3)
    assert.equal(page.json.data.items.length, 2)
    await call("POST", "/msg-api/messages/3/read", undefined, tokenHeader())
    assert.equal((await call("GET", "/msg-api/unread-count", undefined, tokenHeader())).json.data.count, 1)
    await call("POST", "/msg-api/mark-all-read", undefined, tokenHeader())
    assert.equal((await call("GET", "/msg-api/unread-count", undefined, tokenHeader())).json.data.count, 0)
  })

  it("filters the catalogue by its clauses and counts downloads", async () => {
    const list = async (filter) => {
      const query = new URLSearchParams({ perPage: "50", sort: "-downloads", ...(filter ? { filter } : {}) })
      return (await call("GET", `/skills-api/api/collections/skills/records?${query}`)).json.items.map((s) => s.name)
    }
    assert.deepEqual(await list(""), ["pdf-reader", "citation-check", "table-format", "../escape"])
    assert.deepEqual(await list('tags~"official"'), ["pdf-reader", "citation-check"])
    assert.deepEqual(await list('(name~"table" || description~"table") && tags!~"official"'), ["table-format"])
    assert.deepEqual(await list('(name~"\\"" || description~"\\"")'), [])
    const path = "/skills-api/api/collections/skills/records/sk3tablefmt00003"
    await call("PATCH", path, { downloads: 13 })
    assert.equal((await call("GET", path)).json.downloads, 13)
    assert.equal((await call("POST", "/skills-api/api/collections/skills/records", { name: "bad name", content: "x" })).status, 400)
  })

  it("answers the speech service only with its key", async () => {
    const body = { model: "qwen-turbo", messages: [{ role: "user", content: "x" }] }
    assert.equal((await call("POST", "/speech-api/compatible-mode/v1/chat/completions", body, { Authorization: "Bearer wrong" })).status, 401)
    const good = await call("POST", "/speech-api/compatible-mode/v1/chat/completions", body, { Authorization: `Bearer ${standin.state.services.speechKey}` })
    assert.equal(good.json.choices[0].message.content, "帮我总结一下这篇论文")
    const asr = (data, format) => ({ model: "qwen3-asr-flash", messages: [{ role: "user", content: [{ type: "input_audio", input_audio: { data, format } }] }] })
    const key = { Authorization: `Bearer ${standin.state.services.speechKey}` }
    for (const [data, format, status] of [
      ["data:audio/mp4;base64,AAAAGA==", "mp4", 200],
      ["data:audio/webm;base64,AAAAGA==", "mp4", 400],
      ["data:audio/mp4;base64,", "mp4", 400],
      ["AAAAGA==", "mp4", 400],
    ])
      assert.equal((await call("POST", "/speech-api/compatible-mode/v1/chat/completions", asr(data, format), key)).status, status, `${data} as ${format}`)
  })

  it("logs each request with its credential headers, and the log can be cleared", async () => {
    await call("DELETE", "/standin/requests")
    await call("GET", "/scholar-api/api/digest/dates", undefined, tokenHeader())
    const log = (await call("GET", "/standin/requests")).json
    assert.deepEqual(log, [{ method: "GET", path: "/scholar-api/api/digest/dates", query: {}, headers: { "x-zentil-token": token() }, body: null }])
  })
})
