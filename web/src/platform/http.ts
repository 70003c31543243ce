import { base64ToBytes, bytesToBase64 } from "../bridge/bytes"
import { invoke } from "../bridge/invoke"
import type { FetchResponseHead } from "../bridge/plugin-commands"

// fetch() through the native HTTP plugin, so requests leave from the shell
// (no CORS, the shell's proxy rules) while the page keeps the Fetch API.


const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304])

// tag check rather than instanceof: buffers may come from another realm
const isArrayBuffer = (value: unknown): value is ArrayBuffer => Object.prototype.toString.call(value) === "[object ArrayBuffer]"

function toBytes(chunk: unknown): Uint8Array | null {
  if (chunk == null) return null
  // The native HTTP plugin answers each read with {data: base64, done}.
  if (typeof chunk === "object" && "done" in chunk && "data" in chunk) {
    const { data, done } = chunk as { data: unknown; done: unknown }
    if (done === true || typeof data !== "string" || data.length === 0) return null
    return base64ToBytes(data)
  }
  if (isArrayBuffer(chunk)) return chunk.byteLength ? new Uint8Array(chunk) : null
  if (ArrayBuffer.isView(chunk)) return chunk.byteLength ? new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength) : null
  if (Array.isArray(chunk)) return chunk.length ? Uint8Array.from(chunk as number[]) : null
  if (typeof chunk === "string") return chunk.length ? new TextEncoder().encode(chunk) : null
  return null
}

export async function nativeFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init)
  const signal = request.signal
  if (signal?.aborted) throw signal.reason ?? new DOMException("Aborted", "AbortError")

  // Bodies cross the bridge as base64: a list of numbers would be about four times the bytes.
  const bytes = request.method === "GET" || request.method === "HEAD" ? null : new Uint8Array(await request.arrayBuffer())
  const data = bytes && bytes.length > 0 ? bytesToBase64(bytes) : null

  const rid = await invoke("plugin:http|fetch", {
    clientConfig: { method: request.method, url: request.url, headers: [...request.headers], data },
  })
  const onAbort = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => {})
  signal?.addEventListener("abort", onAbort, { once: true })

  let reply: FetchResponseHead
  try {
    reply = await invoke("plugin:http|fetch_send", { rid })
  } finally {
    signal?.removeEventListener("abort", onAbort)
  }
  if (signal?.aborted) throw signal.reason ?? new DOMException("Aborted", "AbortError")

  const bodyRid = reply.rid
  const body = NULL_BODY_STATUS.has(reply.status)
    ? null
    : new ReadableStream<Uint8Array>({
        async pull(controller) {
          try {
            const bytes = toBytes(await invoke("plugin:http|fetch_read_body", { rid: bodyRid }))
            if (bytes) controller.enqueue(bytes)
            else controller.close()
          } catch (err) {
            controller.error(err)
          }
        },
        cancel() {
          void invoke("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => {})
        },
      })

  const headers = new Headers(Array.isArray(reply.headers) ? reply.headers : Object.entries(reply.headers ?? {}))
  const response = new Response(body, { status: reply.status, statusText: reply.statusText ?? "", headers })
  if (reply.url) Object.defineProperty(response, "url", { value: reply.url })
  return response
}
