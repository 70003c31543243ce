#!/usr/bin/env node
// Loopback stand-in of the vendor's sign-in services: the model gateway's account and token
// requests under /newapi, the SMS and account service under /sms-api and the Weixin QR service
// under /wechat-api. Accounts, codes and scans are scripted; every step is printed.
//
//   node tools/vendor-standin/server.mjs [--port P] [--auto-scan MS] [--access VALUE] [--quiet]
//
// Scripted data:
//   account sign-in   demo / demo12345 (also banned / banned123, which is refused as banned)
//   SMS code          always 123456, for every phone number and purpose
//   known Weixin user scanning with user=known signs in as "weixin_demo"; any other scan is a
//                     new Weixin user who must bind a phone number first
//   scanning          open /wechat-api/scan?scene=S[&user=known] (the QR image links there), or
//                     start with --auto-scan MS to have every code scanned MS milliseconds after
//                     it was made, as the known user

import { createServer } from "node:http"
import { randomBytes } from "node:crypto"
import { createGateway, loadScript } from "./gateway.mjs"
import { createServiceRoutes, createServiceState } from "./services.mjs"

const DEFAULT_ACCESS = "zentil_wechat_users_access_2024"
const SMS_CODE = "123456"
const AUTO_TOKEN_QUOTA = 500000

function parseArgs(argv) {
  const options = { port: 0, autoScan: 0, access: DEFAULT_ACCESS, quiet: false }
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`)
      return argv[++i]
    }
    if (arg === "--port") options.port = Number(value())
    else if (arg === "--auto-scan") options.autoScan = Number(value())
    else if (arg === "--access") options.access = value()
    else if (arg === "--quiet") options.quiet = true
    else if (arg === "--script") options.script = value()
    else if (arg === "--help" || arg === "-h") options.help = true
    else throw new Error(`unknown argument ${arg}`)
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) throw new Error("--port needs 0-65535")
  if (!Number.isFinite(options.autoScan) || options.autoScan < 0) throw new Error("--auto-scan needs milliseconds")
  return options
}

const secret = (prefix) => prefix + randomBytes(12).toString("hex")

export function createVendorState() {
  let nextUserId = 100
  const users = new Map() // username -> { id, username, password?, banned?, phone?, quota, usedQuota, token }
  const addUser = (fields) => {
    const user = { id: nextUserId++, quota: AUTO_TOKEN_QUOTA, usedQuota: 0, token: secret("sk-standin-"), tokens: [], ...fields }
    users.set(user.username, user)
    return user
  }
  addUser({ username: "demo", password: "demo12345" })
  addUser({ username: "banned", password: "banned123", banned: true })
  const weixinDemo = addUser({ username: "weixin_demo", phone: "13900000000" })

  return {
    users,
    addUser,
    services: createServiceState(),
    // every request but the log's own: method, path, query, the credential headers and the body
    requests: [],
    sessions: new Map(), // session cookie -> user
    codes: new Map(), // "purpose:phone" -> code
    scenes: new Map(), // scene -> { scanned, openid }
    bindings: new Map([["wx-known", weixinDemo]]), // openid -> user
    byPhone(phone) {
      for (const user of users.values()) if (user.phone === phone) return user
      return null
    },
    byToken(token) {
      for (const user of users.values()) if (user.token === token) return user
      return null
    },
  }
}

function accountReply(user) {
  return { success: true, message: "", token: user.token, data: { username: user.username, quota: user.quota, used_quota: user.usedQuota } }
}

function cookieSession(request) {
  const match = /(?:^|;\s*)standin_session=([^;]+)/.exec(request.headers.cookie ?? "")
  return match ? match[1] : null
}

export function createHandler(state, options, print) {
  const knownToken = (token) => [...state.users.values()].some((u) => u.token === token || (u.tokens ?? []).some((t) => [t?.key, "sk-" + t?.key].includes(token) || t?.key === "sk-" + token))
  const gateway = createGateway({ script: options.scriptData, authorized: knownToken, print, chunkDelayMs: options.chunkDelayMs ?? 15 })
  const origin = (request) => `http://${request.headers.host}`

  const routes = {
    "POST /newapi/api/user/login": ({ body }, reply) => {
      const user = state.users.get(String(body.username ?? ""))
      if (!user || !user.password || user.password !== body.password) {
        print(`gateway: refused sign-in of ${JSON.stringify(body.username)}`)
        return reply({ success: false, message: "用户名或密码错误" })
      }
      if (user.banned) return reply({ success: false, message: "该用户已被封禁" })
      const session = secret("")
      state.sessions.set(session, user)
      print(`gateway: ${user.username} signed in (user id ${user.id})`)
      reply({ success: true, message: "", data: { id: user.id, username: user.username } }, {
        "Set-Cookie": `standin_session=${session}; Path=/newapi; HttpOnly; SameSite=Lax`,
      })
    },
    "POST /newapi/api/token/": ({ request, body }, reply) => {
      const user = state.sessions.get(cookieSession(request))
      if (!user || String(user.id) !== request.headers["new-api-user"]) {
        return reply({ success: false, message: "无权进行此操作，未登录且未提供 access token" })
      }
      const token = { id: user.tokens.length + 1, user_id: user.id, key: secret("sk-standin-"), name: String(body.name ?? ""), remain_quota: Number(body.remain_quota ?? 0) }
      user.tokens.unshift(token)
      user.token = token.key
      print(`gateway: token "${token.name}" created for ${user.username}`)
      reply({ success: true, message: "" })
    },
    "GET /newapi/api/token/": ({ request, url }, reply) => {
      const user = state.sessions.get(cookieSession(request))
      if (!user || String(user.id) !== request.headers["new-api-user"]) return reply({ success: false, message: "未登录" })
      const size = Math.min(Number(url.searchParams.get("size") ?? 10) || 10, 100)
      const page = Number(url.searchParams.get("p") ?? 0) || 0
      reply({ success: true, message: "", data: { items: user.tokens.slice(page * size, (page + 1) * size), total: user.tokens.length } })
    },

    "POST /sms-api/send": ({ body }, reply) => {
      const phone = String(body.phone ?? "")
      if (!/^1\d{10}$/.test(phone)) return reply({ success: false, message: "手机号格式不正确" })
      const purpose = body.purpose === "bind" ? "bind" : "login"
      state.codes.set(`${purpose}:${phone}`, SMS_CODE)
      print(`sms: code ${SMS_CODE} sent to ${phone} (${purpose})`)
      reply({ success: true, message: "验证码已发送" })
    },
    "POST /sms-api/sms-login": ({ body }, reply) => {
      const phone = String(body.phone ?? "")
      if (state.codes.get(`login:${phone}`) !== body.sms_code) return reply({ success: false, message: "验证码错误或已过期" })
      state.codes.delete(`login:${phone}`)
      const user = state.byPhone(phone) ?? state.addUser({ username: `u_${phone.slice(-4)}_${state.users.size}`, phone })
      print(`sms: ${user.username} signed in with ${phone}`)
      reply(accountReply(user))
    },
    "POST /sms-api/wechat-login": ({ body }, reply) => {
      const user = state.bindings.get(String(body.openid ?? ""))
      if (!user) {
        print(`sms: Weixin user ${body.openid} has no phone yet`)
        return reply({ success: false, needBind: true, message: "请先绑定手机号" })
      }
      print(`sms: ${user.username} signed in through Weixin`)
      reply(accountReply(user))
    },
    "POST /sms-api/wechat-bind": ({ body }, reply) => {
      const phone = String(body.phone ?? "")
      const openid = String(body.openid ?? "")
      if (!openid) return reply({ success: false, message: "缺少微信身份" })
      if (state.codes.get(`bind:${phone}`) !== body.sms_code) return reply({ success: false, message: "验证码错误或已过期" })
      state.codes.delete(`bind:${phone}`)
      const user = state.byPhone(phone) ?? state.addUser({ username: `wx_${phone.slice(-4)}_${state.users.size}`, phone })
      state.bindings.set(openid, user)
      print(`sms: Weixin user ${openid} bound to ${phone} as ${user.username}`)
      reply(accountReply(user))
    },
    "POST /sms-api/user-info": ({ body }, reply) => {
      const user = state.byToken(String(body.token ?? ""))
      if (!user) return reply({ success: false, message: "无效的令牌" })
      reply({ success: true, data: { quota: user.quota, used_quota: user.usedQuota, subscription_plan: "", aff_code: `AFF${user.id}` } })
    },

    "GET /wechat-api/api/wechat/qrcode": ({ request }, reply) => {
      const scene = secret("scene-")
      state.scenes.set(scene, { scanned: false, openid: null })
      print(`wechat: QR code ${scene}; scan it at ${origin(request)}/wechat-api/scan?scene=${scene}&user=known`)
      if (options.autoScan > 0) setTimeout(() => scan(scene, "known"), options.autoScan).unref()
      reply({ scene, url: `${origin(request)}/wechat-api/qr/${scene}.svg` })
    },
    "GET /wechat-api/api/wechat/check": ({ url }, reply) => {
      reply({ scanned: state.scenes.get(url.searchParams.get("scene") ?? "")?.scanned === true })
    },
    "GET /wechat-api/api/wechat/user": ({ request, url }, reply) => {
      if (request.headers.authorization !== options.access) return reply({ success: false, message: "无权访问" }, {}, 401)
      const entry = state.scenes.get(url.searchParams.get("code") ?? "")
      if (!entry || !entry.scanned) return reply({ success: false, message: "二维码未扫描或已失效" })
      reply({ success: true, data: entry.openid })
    },
    "GET /wechat-api/scan": ({ url }, reply) => {
      const scene = url.searchParams.get("scene") ?? ""
      if (!scan(scene, url.searchParams.get("user") ?? "new")) return reply({ success: false, message: "unknown scene" }, {}, 404)
      reply({ success: true, scene, openid: state.scenes.get(scene).openid })
    },
  }

  const services = createServiceRoutes(state.services, state, print)
  Object.assign(routes, services.routes)

  let newWeixinUsers = 0
  function scan(scene, who) {
    const entry = state.scenes.get(scene)
    if (!entry) return false
    entry.scanned = true
    entry.openid = who === "known" ? "wx-known" : `wx-new-${++newWeixinUsers}`
    print(`wechat: ${scene} scanned by ${entry.openid}`)
    return true
  }

  function qrImage(scene) {
    return `<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 200 200">
<rect width="200" height="200" fill="#fff"/><rect x="10" y="10" width="50" height="50" fill="none" stroke="#000" stroke-width="10"/>
<rect x="140" y="10" width="50" height="50" fill="none" stroke="#000" stroke-width="10"/><rect x="10" y="140" width="50" height="50" fill="none" stroke="#000" stroke-width="10"/>
<text x="100" y="105" font-size="12" text-anchor="middle" font-family="monospace">${scene.slice(0, 14)}</text></svg>`
  }

  return async function handle(request, response) {
    const url = new URL(request.url, "http://standin")
    const cors = {
      "Access-Control-Allow-Origin": request.headers.origin ?? "*",
      "Access-Control-Allow-Credentials": "true",
      "Access-Control-Allow-Headers": "Content-Type, New-Api-User, Authorization, X-Zentil-Token",
      "Access-Control-Allow-Methods": "GET, POST, PATCH, OPTIONS",
      Vary: "Origin",
    }
    const send = (status, type, text, headers = {}) => {
      response.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store", ...cors, ...headers })
      response.end(text)
    }
    const reply = (value, headers = {}, status = 200) => send(status, "application/json; charset=utf-8", JSON.stringify(value), headers)

    if (request.method === "OPTIONS") return send(204, "text/plain", "")
    if (request.method === "GET" && url.pathname === "/standin/requests") return reply(state.requests)
    if (request.method === "DELETE" && url.pathname === "/standin/requests") {
      state.requests.length = 0
      return reply({ success: true })
    }
    const chunks = []
    for await (const chunk of request) {
      chunks.push(chunk)
      // a conversation's context is large; the account services take small bodies only
      const big = url.pathname.startsWith("/newapi/v1/") || url.pathname.startsWith("/speech-api/") || url.pathname.startsWith("/skills-api/")
      const limit = big ? 32 * 1024 * 1024 : 64 * 1024
      if (chunks.reduce((n, c) => n + c.length, 0) > limit) return reply({ success: false, message: "请求过大" }, {}, 413)
    }
    let body = {}
    if (chunks.length > 0) {
      try {
        body = JSON.parse(Buffer.concat(chunks).toString("utf8"))
      } catch {
        return reply({ success: false, message: "请求体不是 JSON" }, {}, 400)
      }
      if (!body || typeof body !== "object") body = {}
    }
    state.requests.push({
      method: request.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: Object.fromEntries(["authorization", "x-zentil-token", "content-type"].filter((h) => h in request.headers).map((h) => [h, request.headers[h]])),
      body: chunks.length > 0 ? body : null,
    })

    if (request.method === "GET" && url.pathname === "/newapi/v1/models") return reply(gateway.models())
    if (request.method === "POST" && url.pathname === "/newapi/v1/chat/completions") return gateway.complete(request, body, response, cors)

    const qr = /^\/wechat-api\/qr\/([\w-]+)\.svg$/.exec(url.pathname)
    if (request.method === "GET" && qr) return send(200, "image/svg+xml", qrImage(qr[1]))
    if (request.method === "GET" && (url.pathname === "/terms.html" || url.pathname === "/privacy.html")) {
      const title = url.pathname === "/terms.html" ? "用户协议（测试）" : "隐私政策（测试）"
      return send(200, "text/html; charset=utf-8", `<!doctype html><meta charset="utf-8"><title>${title}</title><h1>${title}</h1>`)
    }
    const route = routes[`${request.method} ${url.pathname}`]
    if (!route && (await services.dynamic(request.method, url.pathname, { request, url, body }, reply)) !== false) return
    if (!route) {
      print(`unknown request ${request.method} ${url.pathname}`)
      return reply({ success: false, message: "not found" }, {}, 404)
    }
    route({ request, url, body }, reply)
  }
}

export function startStandin(options = {}) {
  const settings = { port: 0, autoScan: 0, access: DEFAULT_ACCESS, quiet: false, ...options }
  if (settings.script && !settings.scriptData) settings.scriptData = loadScript(settings.script)
  const print = settings.quiet ? () => {} : (line) => console.log(`[vendor-standin] ${line}`)
  const state = createVendorState()
  const server = createServer(createHandler(state, settings, print))
  return new Promise((resolve, reject) => {
    server.once("error", reject)
    server.listen(settings.port, "127.0.0.1", () => {
      const { port } = server.address()
      resolve({ server, state, url: `http://127.0.0.1:${port}` })
    })
  })
}

if (import.meta.url === `file://${process.argv[1]}`) {
  let options
  try {
    options = parseArgs(process.argv.slice(2))
  } catch (error) {
    console.error(`vendor-standin: ${error.message}`)
    process.exit(2)
  }
  if (options.help) {
    console.log("usage: node tools/vendor-standin/server.mjs [--port P] [--auto-scan MS] [--access VALUE] [--script FILE] [--quiet]")
    process.exit(0)
  }
  const { url } = await startStandin(options)
  // The first line is for scripts: the address the page must be given.
  console.log(`vendor-standin listening on ${url}`)
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(0))
}
