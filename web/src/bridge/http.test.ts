import { afterEach, describe, expect, it } from "vitest"
import { bytesToBase64 } from "./bytes"
import { fetch } from "./http"
import { createStandIn, type StandIn } from "./standin"

const encode = (text: string) => bytesToBase64(new TextEncoder().encode(text))

// A native side that answers one request with the given chunks, one per read.
function nativeHttp(chunks: string[], status = 200): StandIn {
  const ipc = createStandIn()
  const queue = [...chunks]
  ipc.handle("plugin:http|fetch", () => 7)
  ipc.handle("plugin:http|fetch_send", () => ({
    status,
    statusText: "OK",
    url: "http://127.0.0.1:4096/global/event",
    headers: [["content-type", "text/event-stream"]],
    rid: 8,
  }))
  ipc.handle("plugin:http|fetch_read_body", () =>
    queue.length ? { data: encode(queue.shift()!), done: false } : { data: "", done: true },
  )
  ipc.handle("plugin:http|fetch_cancel", () => null)
  ipc.handle("plugin:http|fetch_cancel_body", () => null)
  ipc.install()
  return ipc
}

afterEach(() => {
  delete window.__ZENTIL_IPC__
})

describe("native fetch", () => {
  it("sends the request and streams the body chunk by chunk", async () => {
    const ipc = nativeHttp(["data: one\n\n", "data: two\n\n"])
    const response = await fetch("http://127.0.0.1:4096/global/event", {
      method: "POST",
      headers: { Authorization: "Basic x" },
      body: "{}",
    })
    expect(response.status).toBe(200)
    expect(response.url).toBe("http://127.0.0.1:4096/global/event")
    expect(response.headers.get("content-type")).toBe("text/event-stream")
    const config = ipc.calls[0].args!.clientConfig as Record<string, unknown>
    expect(config.method).toBe("POST")
    expect(config.data).toBe(encode("{}"))
    expect(config.headers).toContainEqual(["authorization", "Basic x"])

    const reader = response.body!.getReader()
    const decoder = new TextDecoder()
    expect(decoder.decode((await reader.read()).value)).toBe("data: one\n\n")
    expect(decoder.decode((await reader.read()).value)).toBe("data: two\n\n")
    expect((await reader.read()).done).toBe(true)
  })

  it("cancels the native body when the page aborts or stops reading", async () => {
    const ipc = nativeHttp(["a", "b", "c"])
    const controller = new AbortController()
    const response = await fetch("http://127.0.0.1:4096/x", { signal: controller.signal })
    const reader = response.body!.getReader()
    await reader.read()
    controller.abort()
    expect(ipc.calls.map((c) => c.command)).toContain("plugin:http|fetch_cancel_body")

    const second = await fetch("http://127.0.0.1:4096/y")
    await second.body!.cancel()
    expect(ipc.calls.filter((c) => c.command === "plugin:http|fetch_cancel_body")).toHaveLength(2)
  })

  it("turns a native failure into a TypeError and an early abort into AbortError", async () => {
    const ipc = nativeHttp([])
    ipc.handle("plugin:http|fetch_send", () => {
      throw "error sending request for url (http://127.0.0.1:1/): Connection refused"
    })
    await expect(fetch("http://127.0.0.1:1/")).rejects.toThrow(TypeError)
    const controller = new AbortController()
    controller.abort()
    await expect(fetch("http://127.0.0.1:1/", { signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
    })
  })
})
