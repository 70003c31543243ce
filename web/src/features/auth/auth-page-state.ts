// The sign-in page's state and actions, apart from its markup: three ways to sign in, the SMS
// cooldown and the Weixin scan polling. Create it inside a reactive owner and call `dispose` when
// the page goes, which stops both timers.

import { batch, createSignal } from "solid-js"
import { saveAuthToLocal } from "./auth-record"
import type { AuthDeps } from "./deps"
import { PROVIDER_ID, type QrState, type SignInMethod, type SignInResult } from "./types"
import { translateApiError, type AccountReply, type SmsPurpose } from "./vendor-services"

export const QR_POLL_INTERVAL_MS = 1500
export const SMS_COOLDOWN_SECONDS = 60
export const TERMS_REQUIRED = "请先同意用户协议和隐私政策"
export const PHONE_INVALID = "请输入正确的 11 位手机号"
export const CODE_INVALID = "请输入 6 位验证码"

export type OnAuthSuccess = (result: SignInResult) => void | Promise<void>

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : ""

type CompletedAccount = { username: string; token: string; quota?: number; usedQuota?: number }

function completed(reply: AccountReply): CompletedAccount | null {
  return reply.success && reply.username && reply.token
    ? { username: reply.username, token: reply.token, quota: reply.quota, usedQuota: reply.usedQuota }
    : null
}

export function createAuthPageState(deps: AuthDeps, onAuthSuccess: OnAuthSuccess) {
  const [method, setMethod] = createSignal<SignInMethod>("wechat")
  const [phone, setPhone] = createSignal("")
  const [code, setCode] = createSignal("")
  const [username, setUsername] = createSignal("")
  const [password, setPassword] = createSignal("")
  const [agreed, setAgreedSignal] = createSignal(false)
  const [busy, setBusy] = createSignal(false)
  const [error, setError] = createSignal("")
  const [status, setStatus] = createSignal("")
  const [cooldown, setCooldown] = createSignal(0)
  const [qrState, setQrState] = createSignal<QrState>("loading")
  const [scene, setScene] = createSignal("")
  const [qrUrl, setQrUrl] = createSignal("")
  const [openid, setOpenid] = createSignal("")
  let pendingWechat: CompletedAccount | null = null

  let cooldownTimer: ReturnType<typeof setInterval> | undefined
  let pollTimer: ReturnType<typeof setInterval> | undefined
  // Every QR code, tab change and page end starts a new generation; replies of an older one
  // arrive too late to matter and are dropped.
  let qrGeneration = 0
  let sendingCode = false
  let disposed = false

  const fail = (text: string) =>
    batch(() => {
      setError(text)
      setStatus("")
    })

  const autoConfigureProvider = (token: string): SignInResult => ({
    providerID: PROVIDER_ID,
    apiKey: token,
    config: { options: { baseURL: deps.urls.providerBaseUrl } },
  })

  async function completeAuthWithToken(account: CompletedAccount) {
    setStatus("正在配置...")
    try {
      const result = autoConfigureProvider(account.token)
      saveAuthToLocal(deps.storage, account, deps.now())
      setStatus("配置完成！")
      await onAuthSuccess(result)
    } catch (caught) {
      fail(messageOf(caught) || "配置失败")
    }
  }

  async function completeAuthWithPassword(name: string, secret: string) {
    setStatus("正在登录...")
    const client = deps.services.gateway()
    const login = await client.login(name, secret)
    if (!login.success) throw new Error(translateApiError(login.message || "登录失败"))
    setStatus("登录成功，正在创建访问令牌...")
    const outcome = await client.createToken()
    if (!outcome.token) throw new Error("创建令牌失败：" + (outcome.message || "未知错误"))
    setStatus("令牌创建成功，正在配置...")
    const result = autoConfigureProvider(outcome.token)
    saveAuthToLocal(deps.storage, { username: name, token: outcome.token }, deps.now())
    setStatus("配置完成！")
    await onAuthSuccess(result)
  }

  // SMS codes

  function stopCooldown() {
    clearInterval(cooldownTimer)
    cooldownTimer = undefined
    setCooldown(0)
  }

  function startCooldown() {
    clearInterval(cooldownTimer)
    setCooldown(SMS_COOLDOWN_SECONDS)
    cooldownTimer = setInterval(() => {
      if (cooldown() <= 1) stopCooldown()
      else setCooldown(cooldown() - 1)
    }, 1000)
  }

  async function sendSmsCode(purpose: SmsPurpose) {
    if (cooldown() > 0 || busy() || sendingCode) return
    if (!agreed()) return setError(TERMS_REQUIRED)
    const number = phone().trim()
    if (number.length !== 11) return setError(PHONE_INVALID)
    sendingCode = true
    try {
      const reply = await deps.services.sms.sendCode(number, purpose)
      if (disposed) return
      if (reply.success) {
        startCooldown()
        setError("")
      } else setError(reply.message || "发送失败")
    } catch {
      if (!disposed) setError("网络错误，无法发送验证码")
    } finally {
      sendingCode = false
    }
  }

  function checkPhoneAndCode(): { number: string; smsCode: string } | null {
    const number = phone().trim()
    const smsCode = code().trim()
    if (number.length !== 11) {
      setError(PHONE_INVALID)
      return null
    }
    if (smsCode.length !== 6) {
      setError(CODE_INVALID)
      return null
    }
    return { number, smsCode }
  }

  async function handlePhoneLogin() {
    if (busy()) return
    if (!agreed()) return setError(TERMS_REQUIRED)
    const fields = checkPhoneAndCode()
    if (!fields) return
    batch(() => {
      setBusy(true)
      setError("")
      setStatus("正在验证...")
    })
    try {
      const reply = await deps.services.sms.smsLogin(fields.number, fields.smsCode)
      const account = completed(reply)
      if (account) await completeAuthWithToken(account)
      else fail(reply.message || "登录失败")
    } catch (caught) {
      fail(messageOf(caught) || "登录出错")
    } finally {
      setBusy(false)
    }
  }

  async function handleAccountAuth() {
    if (busy()) return
    if (!agreed()) return setError(TERMS_REQUIRED)
    batch(() => {
      setBusy(true)
      setError("")
      setStatus("")
    })
    try {
      const name = username().trim()
      const secret = password().trim()
      if (!name || !secret) return setError("请输入用户名和密码")
      if (name.length > 12) return setError("用户名最长 12 位")
      if (secret.length < 8) return setError("密码至少需要 8 位")
      if (secret.length > 20) return setError("密码最长 20 位")
      await completeAuthWithPassword(name, secret)
    } catch (caught) {
      fail(messageOf(caught) || "发生错误")
    } finally {
      setBusy(false)
    }
  }

  // Weixin QR code

  function stopQrPolling() {
    clearInterval(pollTimer)
    pollTimer = undefined
  }

  function startQrPolling(generation: number, forScene: string) {
    stopQrPolling()
    pollTimer = setInterval(() => {
      // Checks do not wait for each other; the first "scanned" of this generation wins.
      deps.services.wechat.checkScan(forScene).then(
        (scanned) => {
          if (!scanned || generation !== qrGeneration || pollTimer === undefined) return
          stopQrPolling()
          setQrState("scanned")
          void handleWechatScanned(generation, forScene)
        },
        () => {},
      )
    }, QR_POLL_INTERVAL_MS)
  }

  async function fetchQrCode() {
    stopQrPolling()
    pendingWechat = null
    const generation = ++qrGeneration
    batch(() => {
      setQrState("loading")
      setError("")
    })
    try {
      const reply = await deps.services.wechat.qrCode()
      if (generation !== qrGeneration) return
      if (reply.scene && reply.url) {
        batch(() => {
          setScene(reply.scene!)
          setQrUrl(reply.url!)
          setQrState("ready")
        })
        startQrPolling(generation, reply.scene)
      } else {
        setQrState("error")
        setError("获取二维码失败")
      }
    } catch {
      if (generation !== qrGeneration) return
      setQrState("error")
      setError("网络错误，无法获取二维码")
    }
  }

  async function handleWechatScanned(generation: number, forScene: string) {
    const current = () => generation === qrGeneration
    const failQr = (text: string) =>
      batch(() => {
        fail(text)
        setQrState("error")
      })
    batch(() => {
      setBusy(true)
      setError("")
      setStatus("微信扫码成功，正在获取用户信息...")
    })
    try {
      const user = await deps.services.wechat.user(forScene)
      if (!current()) return
      if (!user.openid || !user.success) return failQr(user.message || "获取微信用户信息失败")
      setOpenid(user.openid)
      setStatus("正在登录...")
      const reply = await deps.services.sms.wechatLogin(user.openid)
      if (!current()) return
      const account = completed(reply)
      if (account) {
        if (agreed()) await completeAuthWithToken(account)
        else {
          pendingWechat = account
          fail("请先勾选同意用户协议和隐私政策，勾选后将自动登录")
        }
      } else if (reply.needBind) {
        batch(() => {
          setQrState("needBind")
          setStatus("")
          setError("")
        })
      } else failQr(reply.message || "微信登录失败")
    } catch (caught) {
      if (current()) failQr(messageOf(caught) || "微信登录出错")
    } finally {
      if (current()) setBusy(false)
    }
  }

  async function handleWechatBind() {
    if (busy()) return
    const fields = checkPhoneAndCode()
    if (!fields) return
    batch(() => {
      setBusy(true)
      setError("")
      setStatus("正在绑定手机号...")
    })
    try {
      const reply = await deps.services.sms.wechatBind(openid(), fields.number, fields.smsCode)
      const account = completed(reply)
      if (account) await completeAuthWithToken(account)
      else fail(reply.message || "绑定失败")
    } catch (caught) {
      fail(messageOf(caught) || "绑定出错")
    } finally {
      setBusy(false)
    }
  }

  function activateWechat() {
    stopQrPolling()
    batch(() => {
      setQrState("loading")
      setOpenid("")
      setPhone("")
      setCode("")
    })
    void fetchQrCode()
  }

  function changeMethod(next: SignInMethod) {
    const previous = method()
    setMethod(next)
    if (previous === next) return
    if (previous === "wechat") {
      // A scan waiting for the terms belongs to the QR code that is now gone.
      stopQrPolling()
      pendingWechat = null
      qrGeneration++
    }
    if (next === "wechat") activateWechat()
  }

  /** The tab bar: a fresh start on the chosen tab. */
  function switchMethod(next: SignInMethod) {
    batch(() => {
      setError("")
      setStatus("")
      setBusy(false)
      setPhone("")
      setCode("")
      stopCooldown()
    })
    changeMethod(next)
  }

  /** The links under the account form keep the fields and the cooldown. */
  function followLink(next: SignInMethod) {
    batch(() => {
      setError("")
      setStatus("")
    })
    changeMethod(next)
  }

  function setAgreed(value: boolean) {
    setAgreedSignal(value)
    if (value && pendingWechat) {
      const account = pendingWechat
      pendingWechat = null
      setError("")
      setBusy(true)
      void completeAuthWithToken(account).finally(() => setBusy(false))
    }
  }

  function dispose() {
    disposed = true
    qrGeneration++
    stopQrPolling()
    clearInterval(cooldownTimer)
    cooldownTimer = undefined
  }

  // The page opens on the Weixin tab.
  activateWechat()

  return {
    method,
    phone,
    setPhone,
    code,
    setCode,
    username,
    setUsername,
    password,
    setPassword,
    agreed,
    setAgreed,
    busy,
    error,
    status,
    cooldown,
    qrState,
    scene,
    qrUrl,
    openid,
    switchMethod,
    followLink,
    sendSmsCode,
    handlePhoneLogin,
    handleAccountAuth,
    fetchQrCode,
    handleWechatBind,
    dispose,
  }
}

export type AuthPageState = ReturnType<typeof createAuthPageState>
