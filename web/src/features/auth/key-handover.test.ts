import { describe, expect, it } from "vitest"
import { handOverKey, onSignedIn } from "./key-handover"
import { scriptedInvoke } from "../../testing/scripted-invoke"
import { quietLog, settle } from "./test-support"

function server(putStatus: number, disposeStatus = 200) {
  const sent: { method: string; url: string; headers?: HeadersInit; body?: BodyInit | null }[] = []
  const fetch = async (url: string, init: RequestInit = {}) => {
    sent.push({ method: init.method ?? "GET", url, headers: init.headers, body: init.body })
    const status = url.endsWith("/global/dispose") ? disposeStatus : putStatus
    return new Response(null, { status })
  }
  return { sent, fetch }
}

const result = { providerID: "zentil-backend", apiKey: "sk-key" }

describe("key hand-over", () => {
  it("puts the key and then refreshes the server's instances", async () => {
    const { sent, fetch } = server(200)
    expect(await handOverKey(result, "http://127.0.0.1:4096", fetch, quietLog())).toBe(true)
    expect(sent).toEqual([
      { method: "PUT", url: "http://127.0.0.1:4096/auth/zentil-backend", headers: { "Content-Type": "application/json" }, body: '{"type":"api","key":"sk-key"}' },
      { method: "POST", url: "http://127.0.0.1:4096/global/dispose", headers: undefined, body: undefined },
    ])
  })

  it.each([
    [401, 200, "PUT /auth failed: 401", 1],
    [500, 200, "PUT /auth failed: 500", 1],
    [204, 503, "POST /global/dispose failed: 503", 2],
  ])("PUT %i, dispose %i: logs %s and resolves", async (put, dispose, text, requests) => {
    const { sent, fetch } = server(put, dispose)
    const log = quietLog()
    expect(await handOverKey(result, "http://127.0.0.1:4096", fetch, log)).toBe(false)
    expect(sent).toHaveLength(requests)
    expect(log.error).toHaveBeenCalledWith("❌ API Key 更新或缓存刷新失败:", new Error(text))
  })
})

describe("after sign-in", () => {
  it.each([
    [3, ["📦 预装了 3 个官方 Skills"]],
    [0, []],
    ["rejected", []],
  ] as [number | string, string[]][])("preinstalls skills without waiting (answer %s)", async (answer, lines) => {
    const log = quietLog()
    const invoke = scriptedInvoke((command) => {
      expect(command).toBe("preinstall_skills")
      if (answer === "rejected") throw "Failed to get APPDATA: environment variable not found"
      return answer
    })
    onSignedIn({ providerID: "zentil-backend", apiKey: "sk-secret-key" }, invoke, log)
    expect(log.log).toHaveBeenCalledWith("🔑 One API 配置就绪:", { providerID: "zentil-backend", apiKey: "sk-s…" })
    await settle()
    expect(log.log.mock.calls.slice(1).map((c) => c[0])).toEqual(lines)
  })
})
