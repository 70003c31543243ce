// The platform layer's fetch against the native HTTP plugin's reply shapes.

import { afterEach, expect, it } from "vitest"
import { nativeFetch } from "../platform/http"
import { bytesToBase64 } from "./bytes"
import { createStandIn } from "./standin"

afterEach(() => {
  delete window.__ZENTIL_IPC__
})

it("reads base64 chunks until the native side says done", async () => {
  const chunks = ["data: one\n\n", "data: two\n\n"]
  const ipc = createStandIn({
    "plugin:http|fetch": () => 1,
    "plugin:http|fetch_send": () => ({ status: 200, statusText: "OK", url: "http://127.0.0.1:1/e", headers: [], rid: 2 }),
    "plugin:http|fetch_read_body": () =>
      chunks.length
        ? { data: bytesToBase64(new TextEncoder().encode(chunks.shift()!)), done: false }
        : { data: "", done: true },
  })
  ipc.install()
  const response = await nativeFetch("http://127.0.0.1:1/e")
  expect(await response.text()).toBe("data: one\n\ndata: two\n\n")
})
