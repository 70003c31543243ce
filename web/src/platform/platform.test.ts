import { afterEach, describe, expect, it, vi } from "vitest"
import { t as desktopT } from "../i18n/desktop"
import { createStandIn } from "../bridge/standin"
import { commands } from "../bridge/commands"
import { writeMemoryState } from "./memory"
import { NOTIFICATION_ICON, notify } from "./notify"
import { createPlatform, withServerAuth } from "./platform"

type Handler = (args: Record<string, unknown>) => unknown

function fakeIpc(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = []
  window.__ZENTIL_IPC__ = {
    ...createStandIn(),
    invoke: async (cmd, args = {}) => {
      calls.push([cmd, args])
      const h = handlers[cmd]
      if (!h) throw `unknown command ${cmd}`
      return h(args)
    },
  }
  return calls
}

afterEach(() => {
  delete window.__ZENTIL_IPC__
  vi.unstubAllGlobals()
})

describe("agent server credentials on fetch", () => {
  const auth = (init?: RequestInit) => new Headers(init?.headers).get("Authorization")

  it.each([
    ["empty password sends nothing", "", "http://127.0.0.1:4096/session", null],
    ["null password sends nothing", null, "http://127.0.0.1:4096/session", null],
    ["another origin sends nothing", "pw", "https://example.com/x", null],
    ["the server's origin gets Basic agentry:password", "pw", "http://127.0.0.1:4096/session", "Basic " + btoa("agentry:pw")],
  ])("%s", (_name, password, url, expected) => {
    const [, init] = withServerAuth(url, { headers: { "X-A": "1" } }, password, "http://127.0.0.1:4096")
    expect(auth(init)).toBe(expected)
    expect(new Headers(init?.headers).get("X-A")).toBe("1")
  })

  it("adds the header to a request object, and encodes non-Latin passwords as UTF-8", () => {
    const [req] = withServerAuth(new Request("http://127.0.0.1:4096/a"), undefined, "密", "http://127.0.0.1:4096/")
    const expected = "Basic " + btoa(String.fromCharCode(...new TextEncoder().encode("agentry:密")))
    expect((req as Request).headers.get("Authorization")).toBe(expected)
  })

  it("does not touch the caller's headers object", () => {
    const headers = new Headers()
    withServerAuth("http://127.0.0.1:4096/a", { headers }, "pw", "http://127.0.0.1:4096")
    expect(headers.has("Authorization")).toBe(false)
  })
})

describe("reads with large bodies", () => {
  it("go by the web view's own fetch with the server's credentials in the shell, and are the platform fetch elsewhere", async () => {
    const seen: Request[] = []
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
      seen.push(new Request(input, init))
      return new Response("{}")
    })
    expect(createPlatform({ password: () => "pw", serverUrl: () => "http://127.0.0.1:4096" }).readFetch).toBeUndefined()
    const calls = fakeIpc({})
    const platform = createPlatform({ password: () => "pw", serverUrl: () => "http://127.0.0.1:4096" })
    await platform.readFetch!("http://127.0.0.1:4096/file/content?path=a.csv")
    expect(calls).toEqual([])
    expect(seen.map((r) => [r.url, r.headers.get("Authorization")])).toEqual([
      ["http://127.0.0.1:4096/file/content?path=a.csv", "Basic " + btoa("agentry:pw")],
    ])
    // a server elsewhere may not allow the page's origin: the bridge carries its reads
    const remote = fakeIpc({
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () => ({ status: 200, statusText: "OK", url: "https://agents.example/file/content?path=a.csv", headers: [], rid: 2 }),
      "plugin:http|fetch_read_body": () => ({ data: "", done: true }),
    })
    const elsewhere = createPlatform({ password: () => "pw", serverUrl: () => "https://agents.example" })
    expect((await elsewhere.readFetch!("https://agents.example/file/content?path=a.csv")).status).toBe(200)
    expect(remote[0]?.[0]).toBe("plugin:http|fetch")
    expect(seen).toHaveLength(1)
  })
})

describe("pickers and default server URL", () => {
  it("uses the desktop translator's default title and the given flags", async () => {
    const calls = fakeIpc({ "plugin:dialog|open": () => "/picked" })
    const platform = createPlatform({ password: () => null, serverUrl: () => null, t: desktopT })
    expect(await platform.openDirectoryPickerDialog()).toBe("/picked")
    await platform.openFilePickerDialog({ title: "Pick", multiple: true })
    expect(calls.map((c) => c[1])).toEqual([
      { options: { directory: true, multiple: false, title: "Choose a folder" } },
      { options: { directory: false, multiple: true, title: "Pick" } },
    ])
  })

  it("reads the default server URL as null on failure, but rejects a failed save", async () => {
    fakeIpc({
      get_default_server_url: () => {
        throw "Failed to read store"
      },
      set_default_server_url: () => {
        throw "Failed to save store: disk full"
      },
    })
    const platform = createPlatform({ password: () => null, serverUrl: () => null })
    expect(await platform.getDefaultServerUrl()).toBeNull()
    await expect(platform.setDefaultServerUrl("http://x")).rejects.toBe("Failed to save store: disk full")
  })
})

describe("memory switch file", () => {
  it("keeps other keys and only changes memoryEnabled", async () => {
    const files = new Map<string, string>([["/home/u/.config/zentil/memory/state.json", '{"other": 1, "memoryEnabled": true}']])
    fakeIpc({
      "plugin:path|resolve_directory": () => "/home/u/",
      "plugin:fs|mkdir": () => undefined,
      "plugin:fs|read_text_file": ({ path }) => {
        const text = files.get(path as string)
        if (text === undefined) throw "not found"
        return text
      },
      "plugin:fs|write_text_file": ({ path, data }) => void files.set(path as string, data as string),
    })
    await writeMemoryState(false)
    expect(files.get("/home/u/.config/zentil/memory/state.json")).toBe('{\n  "other": 1,\n  "memoryEnabled": false\n}')
  })

  it("starts from an empty object when the file does not parse, and rejects a failed write", async () => {
    const writes: string[] = []
    fakeIpc({
      "plugin:path|resolve_directory": () => "C:\\Users\\u\\",
      "plugin:fs|mkdir": () => {
        throw "exists"
      },
      "plugin:fs|read_text_file": () => "{oops",
      "plugin:fs|write_text_file": ({ path, data }) => void writes.push(`${path}=${data}`),
    })
    await writeMemoryState(true)
    expect(writes).toEqual(['C:\\Users\\u\\.config/zentil/memory/state.json={\n  "memoryEnabled": true\n}'])
    fakeIpc({
      "plugin:path|resolve_directory": () => "/h",
      "plugin:fs|mkdir": () => undefined,
      "plugin:fs|read_text_file": () => "{}",
      "plugin:fs|write_text_file": () => {
        throw "denied"
      },
    })
    await expect(writeMemoryState(true)).rejects.toBe("denied")
  })
})

describe("desktop notifications", () => {
  function stubNotification(permission: NotificationPermission) {
    const shown: { title: string; options?: NotificationOptions; onclick?: () => void; close: () => void }[] = []
    class FakeNotification {
      static permission = permission
      static requestPermission = vi.fn(async () => "granted" as NotificationPermission)
      onclick?: () => void
      close = vi.fn()
      constructor(
        public title: string,
        public options?: NotificationOptions,
      ) {
        shown.push(this)
      }
    }
    vi.stubGlobal("Notification", FakeNotification)
    return shown
  }

  it("shows nothing while the window has focus", async () => {
    const shown = stubNotification("granted")
    fakeIpc({ "plugin:window|is_focused": () => true })
    await notify("Response ready", "body", "/x")
    expect(shown).toHaveLength(0)
  })

  it("in the background shows one notification whose click raises the window and navigates", async () => {
    const shown = stubNotification("granted")
    const calls = fakeIpc({
      "plugin:window|is_focused": () => false,
      "plugin:window|show": () => undefined,
      "plugin:window|unminimize": () => undefined,
      "plugin:window|set_focus": () => undefined,
    })
    const popped = vi.fn()
    window.addEventListener("popstate", popped)
    await notify("Response ready", undefined, "/abc/session/ses_1")
    expect(shown).toHaveLength(1)
    expect(shown[0].options?.body).toBe("")
    expect(shown[0].options?.icon).toBe(NOTIFICATION_ICON)
    shown[0].onclick!()
    await Promise.resolve()
    expect(calls.map((c) => c[0])).toEqual(
      expect.arrayContaining(["plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus"]),
    )
    expect(location.pathname).toBe("/abc/session/ses_1")
    expect(popped).toHaveBeenCalledOnce()
    expect(shown[0].close).toHaveBeenCalled()
    window.removeEventListener("popstate", popped)
  })

  it("shows an icon the page ships, a 96-pixel PNG", async () => {
    // The suite runs in the web folder, whose public files the page serves from its root.
    const fs = (await import("node:fs" as string)) as { readFileSync: (path: string) => Uint8Array }
    const cwd = (globalThis as unknown as { process: { cwd: () => string } }).process.cwd()
    const png = new DataView(new Uint8Array(fs.readFileSync(`${cwd}/public${NOTIFICATION_ICON}`)).buffer)
    expect([1, 2, 3].map((i) => String.fromCharCode(png.getUint8(i))).join("")).toBe("PNG")
    expect([png.getUint32(16), png.getUint32(20)]).toEqual([96, 96])
  })

  it("asks for permission when undecided and stops on anything but granted", async () => {
    const shown = stubNotification("denied")
    fakeIpc({ "plugin:window|is_focused": () => false })
    await notify("t")
    expect(shown).toHaveLength(0)
  })
})

describe("commands object", () => {
  it.each([
    ["killSidecar", [], "kill_sidecar", {}],
    ["setDefaultServerUrl", ["http://h"], "set_default_server_url", { url: "http://h" }],
    ["updateProviderAuth", ["p", "k"], "update_provider_auth", { providerId: "p", apiKey: "k" }],
    ["setupZentilProvider", ["k", "b"], "setup_zentil_provider", { apiKey: "k", baseUrl: "b" }],
    ["parseMarkdownCommand", ["# x"], "parse_markdown_command", { markdown: "# x" }],
    ["installPythonPackages", [["numpy"]], "install_python_packages", { packages: ["numpy"] }],
    ["startImGateway", ["feishu"], "start_im_gateway", { platform: "feishu" }],
    ["setImConfig", [{ a: 1 }], "set_im_config", { config: { a: 1 } }],
    ["preinstallSkills", [], "preinstall_skills", {}],
  ] as const)("%s sends %s", async (method, args, command, sent) => {
    const calls = fakeIpc({ [command]: () => "ok" })
    const fn = commands[method] as (...a: unknown[]) => Promise<unknown>
    await expect(fn(...args)).resolves.toBe("ok")
    expect(calls).toEqual([[command, sent]])
  })

  it("passes a rejection through unchanged", async () => {
    fakeIpc({
      get_im_status: () => {
        throw "Failed to get IM status: connection refused"
      },
    })
    await expect(commands.getImStatus()).rejects.toBe("Failed to get IM status: connection refused")
  })
})
