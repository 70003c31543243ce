import { createStore } from "solid-js/store"
import { createRoot } from "solid-js"
import { describe, expect, it } from "vitest"
import { createStorage, memoryBackend, type PlatformStorage } from "../platform/storage"
import { checksum, merge, persisted, Persist, readPersisted, workspaceStorage } from "./persist"

function files() {
  const map = new Map<string, PlatformStorage>()
  const of = (name = "default.dat") => {
    let s = map.get(name)
    if (!s) map.set(name, (s = createStorage(memoryBackend(), 0)))
    return s
  }
  return of
}

describe("checksum", () => {
  it.each([
    ["", undefined],
    // standard FNV-1a test vectors, ASCII units equal bytes
    ["a", (0xe40c292c).toString(36)],
    ["foobar", (0xbf9cf968).toString(36)],
  ])("%j", (text, expected) => {
    expect(checksum(text)).toBe(expected)
  })

  it("works on UTF-16 code units, not bytes", () => {
    // FNV-1a of the single unit 0x4e2d ("中") differs from that of its three UTF-8 bytes
    let h = 2166136261
    h ^= 0x4e2d
    h = Math.imul(h, 16777619) >>> 0
    expect(checksum("中")).toBe(h.toString(36))
  })
})

describe("workspace file names", () => {
  it("directories sharing their first 12 characters get different files", () => {
    const a = workspaceStorage("/home/alice/one")
    const b = workspaceStorage("/home/alice/two")
    expect(a.startsWith("agentry.workspace./home/alice/.")).toBe(true)
    expect(a).not.toBe(b)
  })
  it("an empty directory uses 'workspace' and '0'", () => {
    expect(workspaceStorage("")).toBe("agentry.workspace.workspace.0.dat")
  })
  it("targets prefix their keys", () => {
    expect(Persist.workspace("/p", "vcs").key).toBe("workspace:vcs")
    expect(Persist.session("/p", "ses_1", "prompt").key).toBe("session:ses_1:prompt")
    expect(Persist.scoped("/p", undefined, "prompt").key).toBe("workspace:prompt")
    expect(Persist.global("server", ["server.v3"])).toEqual({ storage: "agentry.global.dat", key: "server", legacy: ["server.v3"] })
  })
})

describe("merge over defaults", () => {
  it.each([
    ["undefined keeps the default", { a: 1 }, undefined, { a: 1 }],
    ["null stays null", { a: 1 }, null, null],
    ["list default takes a stored list", [1], [2, 3], [2, 3]],
    ["list default ignores a non-list", [1], { a: 1 }, [1]],
    ["record default ignores a non-record", { a: 1 }, "x", { a: 1 }],
    ["nested fields are merged, unknown kept", { a: { b: 1, c: 2 } }, { a: { b: 5 }, z: true }, { a: { b: 5, c: 2 }, z: true }],
    ["scalars take the stored value", 1, "two", "two"],
  ])("%s", (_name, defaults, stored, expected) => {
    expect(merge(defaults, stored)).toEqual(expected)
  })

  it("skips __proto__, constructor and prototype", () => {
    const stored = JSON.parse('{"__proto__": {"polluted": true}, "constructor": {"x": 1}, "prototype": 1, "ok": 1}')
    const out = merge({ a: 1 }, stored) as Record<string, unknown>
    expect(out).toEqual({ a: 1, ok: 1 })
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype)
  })
})

describe("reading a persisted key", () => {
  it("fills a field added later and writes the merged record back", async () => {
    const of = files()
    await of("agentry.global.dat").setItem("language", JSON.stringify({ extra: 1 }))
    const text = await readPersisted(Persist.global("language"), { locale: "en" }, of)
    expect(JSON.parse(text!)).toEqual({ locale: "en", extra: 1 })
    expect(await of("agentry.global.dat").getItem("language")).toBe(text)
  })

  it("moves an older key out of default.dat into the new file", async () => {
    const of = files()
    await of("default.dat").setItem("language.v1", JSON.stringify({ locale: "de" }))
    const text = await readPersisted(Persist.global("language", ["language.v1"]), { locale: "en" }, of)
    expect(JSON.parse(text!)).toEqual({ locale: "de" })
    expect(await of("default.dat").getItem("language.v1")).toBeNull()
    expect(JSON.parse((await of("agentry.global.dat").getItem("language"))!)).toEqual({ locale: "de" })
  })

  it("applies the migration before merging", async () => {
    const of = files()
    await of("agentry.global.dat").setItem("layout", JSON.stringify({ width: 300 }))
    const target = { ...Persist.global("layout"), migrate: (v: unknown) => ({ sidebar: v }) }
    const text = await readPersisted(target, { sidebar: { width: 200, open: true } }, of)
    expect(JSON.parse(text!)).toEqual({ sidebar: { width: 300, open: true } })
  })

  it("returns text that is not JSON unchanged and nothing when nothing is stored", async () => {
    const of = files()
    await of("default.dat").setItem("settings.v3", "{broken")
    expect(await readPersisted({ storage: "default.dat", key: "settings.v3" }, {}, of)).toBe("{broken")
    expect(await readPersisted({ storage: "default.dat", key: "nothing" }, {}, of)).toBeNull()
  })
})

describe("persisted store", () => {
  it("keeps defaults for corrupt text, reconciles a stored record, and writes changes", async () => {
    const of = files()
    await of("default.dat").setItem("good", JSON.stringify({ n: 5 }))
    await of("default.dat").setItem("bad", "not json")
    await createRoot(async (dispose) => {
      const [good, setGood, goodInit, goodReady] = persisted("good", createStore({ n: 1, m: 2 }), of)
      const [bad, , badInit, badReady] = persisted("bad", createStore({ n: 1 }), of)
      expect(goodReady()).toBe(false)
      await goodInit
      await badInit
      await Promise.resolve()
      expect(goodReady() && badReady()).toBe(true)
      expect({ ...good }).toEqual({ n: 5, m: 2 })
      expect({ ...bad }).toEqual({ n: 1 })
      setGood("n", 9)
      expect(JSON.parse((await of("default.dat").getItem("good"))!)).toEqual({ n: 9, m: 2 })
      dispose()
    })
  })

  it("serialises the store once per write, not on every change", async () => {
    const storage = createStorage(memoryBackend(), 50)
    let serialised = 0
    await createRoot(async (dispose) => {
      const [store, set, init] = persisted("typed", createStore({ text: "", big: { toJSON: () => (serialised++, "…") } }), () => storage)
      await init
      const before = serialised
      for (const c of "typing a prompt") set("text", store.text + c)
      expect(serialised).toBe(before)
      await storage.flush()
      expect(serialised).toBe(before + 1)
      expect(JSON.parse((await storage.getItem("typed"))!)).toEqual({ text: "typing a prompt", big: "…" })
      dispose()
    })
  })
})
