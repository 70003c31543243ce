import { afterEach, describe, expect, it } from "vitest"
import { base64ToBytes, bytesToBase64 } from "../bridge/bytes"
import { createStandIn } from "../bridge/standin"
import { nativeFetch } from "./http"

afterEach(() => {
  delete window.__ZENTIL_IPC__
})

function fakeHttp(options: { status?: number; chunks?: unknown[]; hang?: boolean } = {}) {
  const calls: [string, Record<string, unknown>][] = []
  const chunks = [...(options.chunks ?? [])]
  let releaseSend: (() => void) | undefined
  window.__ZENTIL_IPC__ = {
    ...createStandIn(),
    invoke: async (cmd, args = {}) => {
      calls.push([cmd, args])
      switch (cmd) {
        case "plugin:http|fetch":
          return 7
        case "plugin:http|fetch_send":
          if (options.hang) await new Promise<void>((r) => (releaseSend = r))
          return { status: options.status ?? 200, statusText: "OK", url: "http://127.0.0.1:4096/x", headers: [["content-type", "text/plain"]], rid: 8 }
        case "plugin:http|fetch_read_body":
          return chunks.shift() ?? null
        case "plugin:http|fetch_cancel":
          releaseSend?.()
          return null
        default:
          return null
      }
    },
  }
  return calls
}

const same = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((x, i) => x === b[i])

describe("fetch through the HTTP plugin", () => {
  it("sends method, URL, headers and body, and streams the body back in chunks", async () => {
    const calls = fakeHttp({ chunks: [Array.from(new TextEncoder().encode("hel")), new TextEncoder().encode("lo").buffer, null] })
    const res = await nativeFetch("http://127.0.0.1:4096/session", {
      method: "POST",
      headers: { Authorization: "Basic abc", "Content-Type": "application/json" },
      body: '{"a":1}',
    })
    expect(res.status).toBe(200)
    expect(res.headers.get("content-type")).toBe("text/plain")
    expect(await res.text()).toBe("hello")
    const config = calls[0][1].clientConfig as { method: string; url: string; headers: [string, string][]; data: string }
    expect(config.method).toBe("POST")
    expect(config.url).toBe("http://127.0.0.1:4096/session")
    expect(config.headers).toEqual(expect.arrayContaining([["authorization", "Basic abc"]]))
    expect(config.data).toBe(btoa('{"a":1}'))
    expect(calls.filter(([c]) => c === "plugin:http|fetch_read_body").every(([, a]) => a.rid === 8)).toBe(true)
  })

  it("carries binary bodies as base64 both ways, past the encoder's slice size", async () => {
    // every byte value, including those that are not UTF-8, over more than one 32 KiB slice
    const bytes = Uint8Array.from({ length: 70_000 }, (_, i) => (i * 7 + (i >> 8)) & 0xff)
    const chunks = [bytes.subarray(0, 40_000), bytes.subarray(40_000)].map((part) => ({ data: bytesToBase64(part), done: false }))
    const calls = fakeHttp({ chunks: [...chunks, { data: "", done: true }] })
    const res = await nativeFetch("http://127.0.0.1:4096/file", { method: "PUT", body: bytes })
    const sent = (calls[0][1].clientConfig as { data: unknown }).data
    expect(typeof sent).toBe("string")
    expect(same(base64ToBytes(sent as string), bytes)).toBe(true)
    expect(same(new Uint8Array(await res.arrayBuffer()), bytes)).toBe(true)
  })

  it("gives a 204 reply no body and sends GET without data", async () => {
    const calls = fakeHttp({ status: 204 })
    const res = await nativeFetch("http://127.0.0.1:4096/x")
    expect(res.status).toBe(204)
    expect(res.body).toBeNull()
    expect((calls[0][1].clientConfig as { data: unknown }).data).toBeNull()
  })

  it("cancels the native request when the caller aborts", async () => {
    const calls = fakeHttp({ hang: true })
    const controller = new AbortController()
    const pending = nativeFetch("http://127.0.0.1:4096/slow", { signal: controller.signal })
    await new Promise((r) => setTimeout(r, 0))
    controller.abort()
    await expect(pending).rejects.toThrow()
    expect(calls.map(([c]) => c)).toContain("plugin:http|fetch_cancel")
  })
})
