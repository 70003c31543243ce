import { describe, expect, it, vi } from "vitest"
import { createStorage, memoryBackend, type PlatformStorage } from "../../platform/storage"
import { hexColor, serializeTerminal, type SerialCell, type SerialTerminal } from "./serialize"
import { monoFontFamily, terminalKeyAction, terminalSocketUrl, withAlpha } from "./terminal-options"
import { buildTerminalLabel, closeInList, cycleActive, exitInList, migrateNumbers, nextTitleNumber, type TerminalRecord } from "./terminal-state"
import { createTerminalSession, terminalTarget, type PtyApi } from "./terminal-store"

const rec = (id: string, title: string, titleNumber?: number): TerminalRecord => ({ id, title, titleNumber: titleNumber as number })
const t = (key: string, params?: Record<string, string | number>) =>
  key === "terminal.title.numbered" ? `终端 ${params?.number}` : key === "terminal.title" ? "终端" : key

describe("terminal numbering", () => {
  it.each([
    ["empty list", [], 1],
    ["gap in the middle", [rec("a", "Terminal 1", 1), rec("b", "Terminal 3", 3)], 2],
    ["renamed keeps its number", [rec("a", "build", 4), rec("b", "Terminal 1", 1), rec("c", "Terminal 2", 2), rec("d", "Terminal 3", 3)], 5],
    ["number taken from a default-form title without number", [rec("a", "Terminal 1")], 2],
    ["titles that only look numbered", [rec("a", "Terminal 01"), rec("b", "Terminal  1"), rec("c", "terminal 1"), rec("d", "Terminal 0")], 1],
  ])("%s", (_name, list, expected) => {
    expect(nextTitleNumber(list)).toBe(expected)
  })
})

describe("terminal labels", () => {
  it.each([
    ["default title in the user's language", rec("a", "Terminal 2", 2), "终端 2"],
    ["renamed title as typed", rec("a", "build", 2), "build"],
    ["default-form title with another number is a rename", rec("a", "Terminal 7", 2), "Terminal 7"],
    ["empty title falls back to the number", rec("a", "", 3), "终端 3"],
    ["no title, no number", rec("a", ""), "终端"],
  ])("%s", (_name, record, expected) => {
    expect(buildTerminalLabel(record, t)).toBe(expected)
  })
})

describe("terminal list operations", () => {
  const three = [rec("a", "Terminal 1", 1), rec("b", "Terminal 2", 2), rec("c", "Terminal 3", 3)]
  it.each([
    ["active second hands over to the first", "b", "b", "a"],
    ["active first hands over to the new first", "a", "a", "b"],
    ["inactive leaves the active one", "c", "a", "c"],
  ])("close: %s", (_name, active, closed, expected) => {
    expect(closeInList({ all: three, active }, closed)).toEqual({ all: three.filter((r) => r.id !== closed), active: expected })
  })
  it("closing the only terminal leaves none active", () => {
    expect(closeInList({ all: [three[0]], active: "a" }, "a")).toEqual({ all: [], active: undefined })
  })
  it("an exited active shell hands over to the first remaining terminal", () => {
    expect(exitInList({ all: three, active: "c" }, "c").active).toBe("a")
    expect(exitInList({ all: three, active: "a" }, "x")).toEqual({ all: three, active: "a" })
  })
  it("cycles with wrap-around, and not at all without an active terminal", () => {
    expect(cycleActive({ all: three, active: "c" }, 1)).toBe("a")
    expect(cycleActive({ all: three, active: "a" }, -1)).toBe("c")
    expect(cycleActive({ all: three }, 1)).toBeUndefined()
  })
  it("migration numbers only default-form titles and reports no change otherwise", () => {
    expect(migrateNumbers([rec("a", "Terminal 3"), rec("b", "build")])).toEqual([rec("a", "Terminal 3", 3), rec("b", "build")])
    expect(migrateNumbers([rec("a", "Terminal 3", 3)])).toBeUndefined()
  })
})

describe("terminal view options", () => {
  it("writes colours with alpha and builds font stacks", () => {
    expect(withAlpha("#d4d4d4", 0.25)).toBe("rgba(212, 212, 212, 0.25)")
    expect(monoFontFamily("hack")).toMatch(/^"Hack Nerd Font", "Hack Nerd Font Mono", "IBM Plex Mono", "IBM Plex Mono Fallback", ui-monospace/)
    expect(monoFontFamily("nonsense")).toBe(monoFontFamily("ibm-plex-mono"))
    expect(monoFontFamily("__proto__")).toBe(monoFontFamily(undefined))
  })

  const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
    terminalKeyAction({ key: k, code: "", ctrlKey: false, shiftKey: false, metaKey: false, altKey: false, ...mods } as KeyboardEvent)
  it.each([
    ["Ctrl+` toggles the panel, not the shell", key("`", { ctrlKey: true }), "consume"],
    ["Ctrl+C reaches the shell", key("c", { ctrlKey: true }), "terminal"],
    ["Ctrl+Shift+C copies", key("C", { ctrlKey: true, shiftKey: true }), "copy"],
    ["Meta+C copies a selection", key("c", { metaKey: true }), "copy-if-selected"],
    ["Ctrl+Meta+C is not a copy", key("c", { metaKey: true, ctrlKey: true }), "terminal"],
    ["plain keys reach the shell", key("a"), "terminal"],
  ])("%s", (_name, action, expected) => {
    expect(action).toBe(expected)
  })

  it("puts the directory and, with a password, the token into the socket address, never user-info", () => {
    expect(terminalSocketUrl("http://127.0.0.1:4096/", "pty_1", "/home/a b", null)).toBe("ws://127.0.0.1:4096/pty/pty_1/connect?directory=%2Fhome%2Fa%20b")
    const url = new URL(terminalSocketUrl("http://127.0.0.1:4096", "pty_1", "/d", "p&w=1"))
    expect(url.searchParams.get("token")).toBe("p&w=1")
    expect(url.username).toBe("")
    expect(url.password).toBe("")
  })
})

// A screen of cells, as the emulator's buffer API presents it.
function cell(ch: string, style: { fg?: number; bg?: number; bold?: boolean } = {}): SerialCell {
  return {
    getChars: () => ch,
    getWidth: () => 1,
    getFgColor: () => style.fg ?? 0xd4d4d4,
    getBgColor: () => style.bg ?? 0x191919,
    isBold: () => (style.bold ? 1 : 0),
    isItalic: () => 0,
    isUnderline: () => 0,
    isStrikethrough: () => 0,
    isInverse: () => 0,
    isInvisible: () => 0,
    isFaint: () => 0,
    isBlink: () => 0,
  }
}
function screen(rows: { cells: SerialCell[]; wrapped?: boolean }[], cursor: [number, number], alternate?: SerialCell[][]) {
  const buffer = (type: "normal" | "alternate", lines: { cells: SerialCell[]; wrapped?: boolean }[]) => ({
    type,
    length: lines.length,
    cursorX: cursor[0],
    cursorY: cursor[1],
    getLine: (y: number) => ({ length: 4, isWrapped: !!lines[y].wrapped, getCell: (x: number) => lines[y].cells[x] ?? cell("") }),
  })
  const normal = buffer("normal", rows)
  const alt = buffer("alternate", (alternate ?? []).map((cells) => ({ cells })))
  return { rows: 2, buffer: { normal, alternate: alt, active: alternate ? alt : normal } } as SerialTerminal
}

describe("screen serialisation", () => {
  const defaults = { foreground: hexColor("#d4d4d4"), background: hexColor("#191919") }
  it("keeps colours and bold, joins wrapped rows, drops trailing blanks and ends with the cursor", () => {
    const text = serializeTerminal(
      screen(
        [
          { cells: [cell("$"), cell(" "), cell("l", { fg: 0xff0000, bold: true }), cell("s", { fg: 0xff0000, bold: true })] },
          { cells: [cell("a"), cell("b")], wrapped: true },
          { cells: [cell("x"), cell(" "), cell(" ")] },
        ],
        [1, 1],
      ),
      defaults,
    )
    expect(text).toBe("$ \x1b[0;1;38;2;255;0;0mls\x1b[0mab\r\nx\x1b[2;2H")
  })
  it("adds the alternate screen after the switch when it is active", () => {
    const text = serializeTerminal(screen([{ cells: [cell("n")] }], [0, 0], [[cell("v"), cell("i")]]), defaults)
    expect(text).toBe("n\x1b[1;1H\x1b[?1049h\x1b[Hvi")
  })
})

describe("terminal store", () => {
  function setup(overrides: Partial<PtyApi> = {}) {
    let n = 0
    const api: PtyApi = {
      create: vi.fn(async (input: { title: string }) => ({ id: `pty_${++n}`, title: input.title })),
      update: vi.fn(async () => true),
      remove: vi.fn(async () => true),
      ...overrides,
    }
    const files = new Map<string, PlatformStorage>()
    const storage = (name = "default.dat") => {
      let s = files.get(name)
      if (!s) files.set(name, (s = createStorage(memoryBackend(), 0)))
      return s
    }
    const log = vi.fn()
    const store = createTerminalSession({ target: terminalTarget("/p", "/p"), api, storage, log })
    return { store, api, log }
  }
  const until = (fn: () => boolean) => vi.waitFor(() => expect(fn()).toBe(true))

  it("numbers new terminals from the gaps and makes them active", async () => {
    const { store, api } = setup()
    await until(store.ready)
    await store.new()
    await store.new()
    await store.new()
    store.close("pty_2")
    await store.new()
    expect(store.all().map((r) => [r.id, r.title, r.titleNumber])).toEqual([
      ["pty_1", "Terminal 1", 1],
      ["pty_3", "Terminal 3", 3],
      ["pty_4", "Terminal 2", 2],
    ])
    expect(store.active()).toBe("pty_4")
    expect(api.remove).toHaveBeenCalledWith({ ptyID: "pty_2" })
  })

  it("logs failures and keeps the list as the server left it", async () => {
    const { store, log } = setup({ remove: async () => Promise.reject(new Error("gone")) })
    await until(store.ready)
    await store.new()
    store.close("pty_1")
    await until(() => log.mock.calls.length > 0)
    expect(store.all()).toEqual([])
    expect(log).toHaveBeenCalledWith("Failed to close terminal", expect.any(Error))
  })

  it("clone puts a fresh PTY in the same place, drops the saved screen and keeps title and number", async () => {
    const { store } = setup()
    await until(store.ready)
    await store.new()
    await store.new()
    store.update({ id: "pty_1", title: "build", buffer: "old screen", rows: 10, cols: 40 })
    store.open("pty_1")
    expect(await store.clone("pty_1")).toBe(true)
    expect(store.all()[0]).toEqual({ id: "pty_3", title: "build", titleNumber: 1 })
    expect(store.active()).toBe("pty_3")
  })

  it("sends a size only when both columns and rows are given", async () => {
    const { store, api } = setup()
    await until(store.ready)
    await store.new()
    store.update({ id: "pty_1", title: "x", cols: 80 })
    store.update({ id: "pty_1", cols: 80, rows: 24 })
    expect(api.update).toHaveBeenNthCalledWith(1, { ptyID: "pty_1", title: "x", size: undefined })
    expect(api.update).toHaveBeenNthCalledWith(2, { ptyID: "pty_1", title: undefined, size: { rows: 24, cols: 80 } })
  })

  it("a create without an id changes nothing", async () => {
    const { store } = setup({ create: async () => ({}) })
    await until(store.ready)
    await store.new()
    expect(store.all()).toEqual([])
  })
})
