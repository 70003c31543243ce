// Hands the signed-in user's gateway key to the running agent server and asks the server to drop
// its cached instances, so the next request uses the new key.

import { forConsole } from "./auth-record"
import type { AuthLog, Invoke } from "./deps"
import type { SignInResult } from "./types"

export type HandoverFetch = (url: string, init?: RequestInit) => Promise<Response>

/** Resolves once both requests have ended; a failure is logged and never rejects. */
export async function handOverKey(
  result: SignInResult,
  serverUrl: string,
  fetch: HandoverFetch,
  log: AuthLog = console,
): Promise<boolean> {
  log.log("📡 Server URL:", serverUrl)
  log.log("🔄 应用 One API 配置...")
  try {
    const put = await fetch(`${serverUrl}/auth/${encodeURIComponent(result.providerID)}`, {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ type: "api", key: result.apiKey }),
    })
    if (!put.ok) throw new Error(`PUT /auth failed: ${put.status}`)
    log.log("✅ 服务器 API Key 已更新")
    const dispose = await fetch(`${serverUrl}/global/dispose`, { method: "POST" })
    if (!dispose.ok) throw new Error(`POST /global/dispose failed: ${dispose.status}`)
    log.log("✅ 服务器缓存已刷新")
    return true
  } catch (error) {
    log.error("❌ API Key 更新或缓存刷新失败:", error)
    return false
  }
}

/**
 * The root's first step once the user counts as signed in: note the result (key masked) and
 * start the skill preinstallation without waiting for it; its failure is ignored.
 */
export function onSignedIn(result: SignInResult, invoke: Invoke, log: AuthLog = console): void {
  log.log("🔑 One API 配置就绪:", forConsole(result))
  invoke("preinstall_skills").then(
    (count) => {
      if (typeof count === "number" && count > 0) log.log(`📦 预装了 ${count} 个官方 Skills`)
    },
    () => {},
  )
}
