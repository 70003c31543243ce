// @vitest-environment node
import { describe, expect, it } from "vitest"
import { createAgentryClient } from "./index"
import { AgentryClient, HeyApiRegistry } from "./sdk"

function recorder() {
  const seen: { method: string; url: string; body: unknown; directory: string | null }[] = []
  const fetch = (async (request: Request) => {
    const text = await request.text()
    seen.push({
      method: request.method,
      url: request.url.replace("http://srv", ""),
      body: text ? JSON.parse(text) : undefined,
      directory: request.headers.get("x-agentry-directory"),
    })
    return Response.json(true)
  }) as unknown as typeof globalThis.fetch
  return { seen, client: createAgentryClient({ baseUrl: "http://srv/", fetch, throwOnError: true }) }
}

describe("operation routing", () => {
  it.each<[string, (c: AgentryClient) => Promise<unknown>, { method: string; url: string; body: unknown }]>([
    [
      "prompt: path, query and body fields",
      (c) =>
        c.session.prompt({
          sessionID: "ses_1",
          directory: "/w",
          messageID: "msg_1",
          model: { providerID: "p", modelID: "m" },
          parts: [{ type: "text", text: "hi" }],
        }),
      {
        method: "POST",
        url: "/session/ses_1/message?directory=%2Fw",
        body: { messageID: "msg_1", model: { providerID: "p", modelID: "m" }, parts: [{ type: "text", text: "hi" }] },
      },
    ],
    [
      "credential update: one field is the whole body",
      (c) => c.auth.set({ providerID: "zentil", auth: { type: "api", key: "k" } }),
      { method: "PUT", url: "/auth/zentil", body: { type: "api", key: "k" } },
    ],
    [
      "configuration update",
      (c) => c.global.config.update({ config: { disabled_providers: [] } }),
      { method: "PATCH", url: "/global/config", body: { disabled_providers: [] } },
    ],
    [
      "workspace removal sends a body with DELETE",
      (c) => c.worktree.remove({ directory: "/root", worktreeRemoveInput: { directory: "/root-ws" } }),
      { method: "DELETE", url: "/experimental/worktree?directory=%2Froot", body: { directory: "/root-ws" } },
    ],
    [
      "session list with roots",
      (c) => c.session.list({ directory: "/w", roots: true }),
      { method: "GET", url: "/session?directory=%2Fw&roots=true", body: undefined },
    ],
    [
      "prefixed fields go to their section, unknown fields are dropped",
      (c) =>
        c.session.get({ sessionID: "a b", $query_extra: "1", bogus: 2 } as unknown as Parameters<AgentryClient["session"]["get"]>[0]),
      { method: "GET", url: "/session/a%20b?extra=1", body: undefined },
    ],
    [
      "permission reply",
      (c) => c.permission.respond({ sessionID: "s", permissionID: "per_1", response: "once" }),
      { method: "POST", url: "/session/s/permissions/per_1", body: { response: "once" } },
    ],
  ])("%s", async (_name, run, expected) => {
    const { seen, client } = recorder()
    await run(client)
    expect(seen[0]).toMatchObject(expected)
  })
})

describe("AgentryClient", () => {
  it("keeps one instance per resource and answers the global event stream", async () => {
    const fetch = (async () =>
      new Response('data: {"payload":{"type":"server.connected","properties":{}}}\n\n', {
        headers: { "Content-Type": "text/event-stream" },
      })) as unknown as typeof globalThis.fetch
    const client = createAgentryClient({ baseUrl: "http://srv", fetch, directory: "/w" })
    expect(client.session).toBe(client.session)
    expect(client.provider.oauth).toBe(client.provider.oauth)
    const items: unknown[] = []
    for await (const item of client.global.event().stream) items.push(item)
    expect(items).toEqual([{ payload: { type: "server.connected", properties: {} } }])
  })

  it("registry lookups of a missing key fail with guidance", () => {
    const registry = new HeyApiRegistry<AgentryClient>()
    expect(() => registry.get("nope")).toThrow('No SDK client found. Create one with "new AgentryClient()" to fix this error.')
    const client = new AgentryClient({ key: "mine" })
    expect(AgentryClient.__registry.get("mine")).toBe(client)
  })
})
