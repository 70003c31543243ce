// The HTTP plugin's fetch: the same contract as the browser's fetch, carried out natively. The
// response body streams: each read asks the native side for what has arrived since.

import { base64ToBytes, bytesToBase64 } from "./bytes"
import { invoke } from "./invoke"
import type { FetchResponseHead as ResponseHead } from "./plugin-commands"

export type FetchOptions = RequestInit & { connectTimeout?: number; maxRedirections?: number }

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304])

function abortError(signal?: AbortSignal | null): unknown {
  return signal?.reason ?? new DOMException("The operation was aborted.", "AbortError")
}

export async function fetch(input: string | URL | Request, init?: FetchOptions): Promise<Response> {
  const request = new Request(input, init)
  const signal = init?.signal ?? request.signal
  if (signal?.aborted) throw abortError(signal)

  const body = request.body ? new Uint8Array(await request.arrayBuffer()) : null
  const headers: [string, string][] = []
  request.headers.forEach((value, name) => headers.push([name, value]))
  const clientConfig = {
    method: request.method,
    url: request.url,
    headers,
    data: body && body.length > 0 ? bytesToBase64(body) : null,
    connectTimeout: init?.connectTimeout,
    maxRedirections: init?.redirect === "manual" || init?.redirect === "error" ? 0 : init?.maxRedirections,
  }

  const rid = await invoke("plugin:http|fetch", { clientConfig })
  let bodyRid: number | undefined
  const onAbort = () => {
    if (bodyRid !== undefined) void invoke("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => {})
    else void invoke("plugin:http|fetch_cancel", { rid }).catch(() => {})
  }
  signal?.addEventListener("abort", onAbort, { once: true })

  let head: ResponseHead
  try {
    head = await invoke("plugin:http|fetch_send", { rid })
  } catch (error) {
    signal?.removeEventListener("abort", onAbort)
    if (signal?.aborted) throw abortError(signal)
    throw new TypeError(String(error))
  }
  bodyRid = head.rid
  if (init?.redirect === "error" && head.status >= 300 && head.status < 400) {
    onAbort()
    throw new TypeError("Redirect was not allowed")
  }

  const stream =
    NULL_BODY_STATUS.has(head.status) || request.method === "HEAD"
      ? null
      : new ReadableStream<Uint8Array>({
          async pull(controller) {
            try {
              const chunk = await invoke("plugin:http|fetch_read_body", { rid: head.rid })
              if (chunk.done) {
                signal?.removeEventListener("abort", onAbort)
                controller.close()
              } else {
                controller.enqueue(base64ToBytes(chunk.data))
              }
            } catch (error) {
              signal?.removeEventListener("abort", onAbort)
              controller.error(signal?.aborted ? abortError(signal) : new TypeError(String(error)))
            }
          },
          cancel() {
            signal?.removeEventListener("abort", onAbort)
            return invoke("plugin:http|fetch_cancel_body", { rid: head.rid }).then(
              () => undefined,
              () => undefined,
            )
          },
        })
  if (!stream) void invoke("plugin:http|fetch_cancel_body", { rid: head.rid }).catch(() => {})

  const response = new Response(stream, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  })
  Object.defineProperty(response, "url", { value: head.url })
  return response
}
