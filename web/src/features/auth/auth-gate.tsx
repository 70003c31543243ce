// The outermost piece of the desktop page: nobody gets past it without a vendor sign-in.

import { createSignal, Match, onMount, Switch, type JSX } from "solid-js"
import { checkStoredAuth, forConsole, usableToken } from "./auth-record"
import { AuthPage } from "./auth-page"
import { createAuthDeps, type AuthDeps } from "./deps"
import { PROVIDER_ID, type AuthRecord, type SignInResult } from "./types"
import "./auth.css"

export type GateState = "checking" | "signedOut" | "signedIn"

export function StartupSplash() {
  return (
    <div class="zentil-auth-splash" data-component="auth-splash">
      <div class="zentil-auth-splash-name">Zentil</div>
      <div class="zentil-auth-splash-word">Zentil</div>
      <div class="zentil-auth-splash-note">正在启动...</div>
    </div>
  )
}

export type AuthGateProps = {
  onConfigReady: (result: SignInResult) => void
  children: JSX.Element
  /** Shown over the splash and the sign-in page (the frameless window's controls). */
  chrome?: () => JSX.Element
  deps?: AuthDeps
}

export function AuthGate(props: AuthGateProps) {
  const deps = props.deps ?? createAuthDeps()
  const { log } = deps
  const [state, setState] = createSignal<GateState>("checking")

  function readRecord(): AuthRecord | null {
    const check = checkStoredAuth(deps.storage, deps.now())
    if (check.kind === "unreadable") log.error("读取认证信息失败:", check.error)
    return check.kind === "found" ? check.record : null
  }

  async function startCheck() {
    log.log("🔍 AuthGate: 检查认证状态...")
    let record: AuthRecord | null = null
    try {
      record = readRecord()
    } catch (error) {
      // Storage itself may refuse (a full or disabled store): count as signed out.
      log.error("读取认证信息失败:", error)
    }
    log.log("🔍 本地认证信息:", forConsole(record))
    const token = usableToken(record)
    if (record && token) {
      log.log("✅ 发现有效认证，用户:", record.username)
      log.log("🔄 确保 Zentil Provider 配置存在...")
      try {
        await deps.invoke("setup_zentil_provider", { apiKey: token, baseUrl: deps.urls.providerBaseUrl })
        log.log("✅ Provider 配置已确认")
      } catch (error) {
        log.warn("⚠️ Provider 配置写入失败:", error)
      }
      const result: SignInResult = {
        providerID: record.providerID || PROVIDER_ID,
        apiKey: token,
        username: record.username,
      }
      props.onConfigReady(result)
      setState("signedIn")
      return
    }
    log.log("⚠️ 未找到认证信息，显示登录界面")
    deps.invoke("clear_zentil_auth").catch((error) => log.warn("清理 auth.json 失败:", error))
    setState("signedOut")
  }

  async function onAuthSuccess(result: SignInResult) {
    log.log("✅ 认证成功，Token:", forConsole(result).apiKey)
    log.log("🔄 开始自动配置 Zentil Provider...")
    try {
      const answer = await deps.invoke("setup_zentil_provider", {
        apiKey: result.apiKey,
        baseUrl: result.config?.options.baseURL ?? deps.urls.providerBaseUrl,
      })
      log.log("✅ 自动配置完成:", answer)
      log.log("📝 提示：刷新应用后 Provider 将自动出现")
    } catch (error) {
      log.error("❌ 自动配置失败:", error)
      log.error("错误详情:", error)
    }
    setState("signedIn")
    props.onConfigReady(result)
  }

  onMount(() => void startCheck())

  return (
    <Switch>
      <Match when={state() === "checking"}>
        <StartupSplash />
        {props.chrome?.()}
      </Match>
      <Match when={state() === "signedOut"}>
        <AuthPage deps={deps} onAuthSuccess={onAuthSuccess} />
        {props.chrome?.()}
      </Match>
      <Match when={state() === "signedIn"}>{props.children}</Match>
    </Switch>
  )
}
