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
