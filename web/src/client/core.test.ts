// @vitest-environment node
import { describe, expect, it } from "vitest"
import { buildUrl, createClient, mergeHeaders } from "./core"
import { defaultQuerySerializer } from "./query"
import { createAgentryClient } from "./index"

function fakeFetch(reply: () => Response) {
  const requests: Request[] = []
  const fetch = (async (input: Request) => {
    requests.push(input)
    return reply()
  }) as unknown as typeof globalThis.fetch
  return { fetch, requests }
}

describe("query serialisation", () => {
  it.each([
    [{ a: [1, 2], b: { c: "x y" } }, "a=1&a=2&b[c]=x%20y"],
    [{ roots: true, directory: "/tmp/a b" }, "roots=true&directory=%2Ftmp%2Fa%20b"],
    [{ a: null, b: undefined, c: 0 }, "c=0"],
    [{ when: new Date(Date.UTC(2024, 0, 2, 3, 4, 5)) }, "when=2024-01-02T03%3A04%3A05.000Z"],
    [{}, ""],
  ])("%j → %s", (query, text) => {
    expect(defaultQuerySerializer(query)).toBe(text)
  })

  it("refuses nested values inside an object parameter", () => {
    expect(() => defaultQuerySerializer({ b: { c: [1] } })).toThrow(/Deeply-nested arrays\/objects aren’t supported/)
  })
})

describe("URL and headers", () => {
  it.each([
    [{ baseUrl: "http://h:1/", url: "/session/{sessionID}", path: { sessionID: "ses/1 x" } }, "http://h:1/session/ses%2F1%20x"],
    [{ baseUrl: "http://h:1", url: "global/health", query: { a: null } }, "http://h:1/global/health"],
    [{ baseUrl: "http://h:1", url: "/session", query: { roots: true } }, "http://h:1/session?roots=true"],
  ])("builds %j", (options, url) => {
    expect(buildUrl(options)).toBe(url)
  })

  it("merges headers: later wins, null deletes, arrays append, objects become JSON", () => {
    const h = mergeHeaders(
      { a: "1", b: "keep", c: "gone", d: "x" },
      { a: "2", c: null, d: ["y", "z"], e: { k: 1 } },
    )
    expect(Object.fromEntries(h)).toEqual({ a: "2", b: "keep", d: "x, y, z", e: '{"k":1}' })
  })

  it("sends JSON bodies with big integers as text and drops Content-Type without a body", async () => {
    const { fetch, requests } = fakeFetch(() => new Response("true", { headers: { "Content-Type": "application/json" } }))
    const client = createClient({ baseUrl: "http://h", fetch })
    await client.post({ url: "/x", body: { n: 12345678901234567890n } })
    await client.get({ url: "/y" })
    expect(await requests[0].text()).toBe('{"n":"12345678901234567890"}')
    expect(requests[0].headers.get("content-type")).toBe("application/json")
    expect(requests[1].headers.has("content-type")).toBe(false)
  })
})

describe("directory header", () => {
  it.each([
    ["D:/项目", "D%3A%2F%E9%A1%B9%E7%9B%AE"],
    ["D:/work", "D:/work"],
    ["/home/u/my project", "/home/u/my project"],
  ])("%s is sent as %s", async (directory, sent) => {
    const { fetch, requests } = fakeFetch(() => Response.json([]))
    const client = createAgentryClient({ baseUrl: "http://h", fetch, directory })
    await client.session.list({ roots: true })
    expect(requests[0].headers.get("x-agentry-directory")).toBe(sent)
  })
})

describe("reply rules", () => {
  const json = { "Content-Type": "application/json" }
  it.each<[string, () => Response, unknown]>([
    ["204 on a JSON operation", () => new Response(null, { status: 204 }), {}],
    ["empty 200 JSON body", () => new Response("", { status: 200, headers: json }), {}],
    ["Content-Length 0", () => new Response("", { headers: { ...json, "Content-Length": "0" } }), {}],
    ["JSON body", () => new Response('{"a":1}', { headers: json }), { a: 1 }],
    ["+json media type", () => new Response("[1]", { headers: { "Content-Type": "application/problem+json; charset=utf-8" } }), [1]],
    ["text body", () => new Response("hi", { headers: { "Content-Type": "text/plain" } }), "hi"],
    ["unknown type read as JSON", () => new Response("true", { headers: { "Content-Type": "weird" } }), true],
  ])("%s", async (_name, reply, data) => {
    const { fetch } = fakeFetch(reply)
    const result = await createClient({ baseUrl: "http://h", fetch }).get({ url: "/x" })
    expect(result.data).toEqual(data)
    expect(result.error).toBeUndefined()
  })

  it("reads binary media types as blobs", async () => {
    const { fetch } = fakeFetch(() => new Response("PNG", { headers: { "Content-Type": "image/png" } }))
    const result = await createClient({ fetch }).get({ url: "/x" })
    const blob = result.data as Blob
    expect([blob.type, await blob.text()]).toEqual(["image/png", "PNG"])
  })

  it.each<[string, () => Response, unknown]>([
    ["plain text", () => new Response("oops", { status: 400 }), "oops"],
    ["JSON record", () => Response.json({ name: "NotFoundError", data: { message: "gone" } }, { status: 404 }), { name: "NotFoundError", data: { message: "gone" } }],
    ["empty body", () => new Response("", { status: 500 }), {}],
  ])("with throwOnError a non-2xx %s body is thrown as it is", async (_name, reply, thrown) => {
    const { fetch } = fakeFetch(reply)
    const client = createClient({ fetch, throwOnError: true })
    await expect(client.get({ url: "/x" })).rejects.toEqual(thrown)
    const plain = await createClient({ fetch }).get({ url: "/x" })
    expect(plain.error).toEqual(thrown)
    expect(plain.response?.ok).toBe(false)
  })

  it("transport failures throw the transport's error or come back as error without response", async () => {
    const failure = new TypeError("Failed to fetch")
    const fetch = (async () => {
      throw failure
    }) as unknown as typeof globalThis.fetch
    await expect(createClient({ fetch, throwOnError: true }).get({ url: "/x" })).rejects.toBe(failure)
    const result = await createClient({ fetch }).get({ url: "/x" })
    expect(result.error).toBe(failure)
    expect(result.request).toBeInstanceOf(Request)
    expect(result.response).toBeUndefined()
  })

  it("runs interceptors in order, skipping ejected ones, and lets error interceptors reshape errors", async () => {
    const { fetch, requests } = fakeFetch(() => new Response("bad", { status: 500 }))
    const client = createClient({ fetch })
    const seen: string[] = []
    const first = client.interceptors.request.use((r) => (seen.push("first"), r))
    client.interceptors.request.use((r) => {
      seen.push("second")
      const copy = new Request(r)
      copy.headers.set("x-trace", "1")
      return copy
    })
    client.interceptors.request.eject(first)
    client.interceptors.error.use((e) => ({ wrapped: e }))
    const result = await client.get({ url: "/x" })
    expect(seen).toEqual(["second"])
    expect(requests[0].headers.get("x-trace")).toBe("1")
    expect(result.error).toEqual({ wrapped: "bad" })
    expect(client.interceptors.request.exists(first)).toBe(false)
    expect(client.interceptors.error.update(5, (e) => e)).toBe(false)
  })
})
