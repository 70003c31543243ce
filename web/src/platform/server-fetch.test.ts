import { describe, expect, it } from "vitest"
import { createServerFetch, SERVER_UNREACHABLE } from "./server-fetch"

const OLD = "http://127.0.0.1:37013"
const NEW = "http://127.0.0.1:41000"

/** A shell whose server is `url`; `dead` origins refuse connections with the transport's text. */
function shell(url: string) {
  const state = { url, dead: new Set<string>(), sent: [] as string[] }
  const serverFetch = createServerFetch({
    serverUrl: () => state.url,
    waitMs: 2000,
    pollMs: 5,
    send: async (input, init) => {
      const request = new Request(input, init)
      state.sent.push(`${request.method} ${request.url}`)
      if (state.dead.has(new URL(request.url).origin))
        throw new TypeError(`error sending request for url (${request.url}): Couldn't connect to server`)
      return new Response("ok")
    },
  })
  return { state, serverFetch }
}

describe("requests across an agent-server restart", () => {
  it("a read in flight when the server dies is sent again to the new server", async () => {
    const { state, serverFetch } = shell(OLD)
    state.dead.add(new URL(OLD).origin)
    const reply = serverFetch(`${OLD}/file?path=`)
    setTimeout(() => (state.url = NEW), 30)
    expect(await (await reply).text()).toBe("ok")
    expect(state.sent).toEqual([`GET ${OLD}/file?path=`, `GET ${NEW}/file?path=`])
  })

  it("a request still aimed at the replaced server goes to the current one; other hosts are left alone", async () => {
    const { state, serverFetch } = shell(OLD)
    await serverFetch(`${OLD}/session`)
    state.url = NEW
    await serverFetch(new Request(`${OLD}/session?directory=x`, { method: "POST", body: "{}" }))
    await serverFetch("https://example.com/a")
    expect(state.sent.slice(1)).toEqual([`POST ${NEW}/session?directory=x`, "GET https://example.com/a"])
  })

  it.each([
    ["a write is not sent twice", { method: "POST" }, true],
    // the stream's own reconnection asks the shell for the new server; it must not be held back
    ["an event stream is not held for a new server", { headers: { Accept: "text/event-stream" } }, true],
    ["a read with no new server in time", { method: "GET" }, false],
  ])("%s and fails in words", async (_name, init: RequestInit, restart) => {
    const { state, serverFetch } = shell(OLD)
    state.dead.add(new URL(OLD).origin)
    if (restart) setTimeout(() => (state.url = NEW), 10)
    const error = await serverFetch(`${OLD}/session`, init).catch((e: Error) => e)
    expect(error).toBeInstanceOf(TypeError)
    expect((error as Error).message).toBe(SERVER_UNREACHABLE)
    expect(state.sent).toEqual([`${init.method ?? "GET"} ${OLD}/session`])
  })
})
