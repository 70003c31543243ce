import { render } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { ThemeProvider, useTheme, type ThemeContext } from "../context/theme"
import preloadSource from "../../public/agentry-theme-preload.js?raw"
import { fontFaceCSS } from "./font"
import { applyTheme, MONO_FONTS, monoFontStack, THEMES, themeToCSS, type Theme } from "./themes"

function fakeMedia(initialDark: boolean) {
  const listeners = new Set<() => void>()
  const state = { dark: initialDark }
  vi.stubGlobal("matchMedia", (q: string) => ({
    media: q,
    get matches() {
      return state.dark
    },
    addEventListener: (_: string, cb: () => void) => listeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
  }))
  return {
    set(dark: boolean) {
      state.dark = dark
      listeners.forEach((cb) => cb())
    },
  }
}

function mount() {
  let ctx!: ThemeContext
  const Probe = () => {
    ctx = useTheme()
    return null
  }
  const view = render(() => (
    <ThemeProvider>
      <Probe />
    </ThemeProvider>
  ))
  return { ctx, view }
}

const scheme = () => document.documentElement.getAttribute("data-color-scheme")

beforeEach(() => {
  localStorage.clear()
  document.head.innerHTML = ""
  document.documentElement.removeAttribute("data-color-scheme")
})
afterEach(() => vi.unstubAllGlobals())

// The page's own styles and code, as text.
const pageSources = import.meta.glob<string>(["../**/*.{css,ts,tsx}", "!../**/*.test.{ts,tsx}", "!../testing/**"], {
  eager: true,
  import: "default",
  query: "?raw",
})

describe("theme tokens", () => {
  it("both themes carry the same tokens", () => {
    const light = Object.keys(THEMES["zentil-light"].colors)
    expect(light.length).toBeGreaterThan(0)
    expect(Object.keys(THEMES["zentil-dark"].colors)).toEqual(light)
    expect(THEMES["zentil-light"].colors["text-base"]).toMatch(/^oklch\(/)
  })

  it("every token the page reads without a fallback is a theme token or one the page sets itself", () => {
    const theme = new Set(Object.keys(THEMES["zentil-light"].colors))
    const reads = new Set<string>()
    const own = new Set<string>()
    for (const text of Object.values(pageSources)) {
      for (const [, name] of text.matchAll(/var\(--([\w-]+)\)/g)) reads.add(name)
      for (const [, name] of text.matchAll(/--([\w-]+)["']?\s*:/g)) own.add(name)
      for (const [, name] of text.matchAll(/setProperty\(\s*["'`]--([\w-]+)/g)) own.add(name)
    }
    expect(reads.size).toBeGreaterThan(0)
    expect(reads).toContain("text-base")
    // kb-* are set by the component library on its own elements
    expect([...reads].filter((name) => !theme.has(name) && !own.has(name) && !name.startsWith("kb-"))).toEqual([])
  })

  it("themeToCSS writes one declaration per token joined by a break and two blanks", () => {
    const theme: Theme = { $schema: "", name: "t", id: "t", colors: { a: "red", "b-c": "oklch(50% 0.1 20)" } }
    expect(themeToCSS(theme)).toBe("--a: red;\n  --b-c: oklch(50% 0.1 20);")
  })

  it("applyTheme replaces the preload element and marks the mode", () => {
    const preload = document.createElement("style")
    preload.id = "agentry-theme-preload"
    document.head.append(preload)
    applyTheme(THEMES["zentil-dark"], "dark")
    expect(document.getElementById("agentry-theme-preload")).toBeNull()
    const css = document.getElementById("zentil-theme")!.textContent!
    expect(css.startsWith("@layer theme {\n  :root {\n    color-scheme: dark;\n    --")).toBe(true)
    expect(css.endsWith("\n  }\n}")).toBe(true)
    expect(scheme()).toBe("dark")
  })

  it.each([
    ["ibm-plex-mono", '"IBM Plex Mono", "IBM Plex Mono Fallback", ui-monospace'],
    ["hack", '"Hack Nerd Font", "Hack Nerd Font Mono", "IBM Plex Mono"'],
    ["no-such-font", '"IBM Plex Mono", "IBM Plex Mono Fallback"'],
    ["__proto__", '"IBM Plex Mono", "IBM Plex Mono Fallback"'],
    [undefined, '"IBM Plex Mono"'],
  ])("mono stack of %j", (id, start) => {
    expect(monoFontStack(id)).toMatch(new RegExp("^" + start.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")))
    expect(monoFontStack(id).endsWith("monospace")).toBe(true)
  })

  // Every monospace choice must load a file of its own in regular and bold; a face with only
  // local() sources falls back to IBM Plex Mono silently. Meslo LGS has no package to bundle.
  it.each(Object.entries(MONO_FONTS).filter(([id]) => id !== "ibm-plex-mono"))("%s has bundled woff2 faces for 400 and 700", (id, families) => {
    const faces = [...fontFaceCSS.matchAll(/@font-face \{ font-family: "([^"]+)"; src: ([^;]+); font-weight: (\d+);/g)]
      .filter((m) => m[1] === families[0])
      .map((m) => ({ weight: m[3], bundled: /url\("[^"]+\.woff2[^"]*"\) format\("woff2"\)/.test(m[2]) }))
    expect(faces.map((f) => f.weight).sort()).toEqual(["400", "700"])
    expect(faces.every((f) => f.bundled)).toBe(id !== "meslo-lgs")
  })
})

describe("Theme context", () => {
  it("a stored dark scheme starts dark at once", () => {
    fakeMedia(false)
    localStorage.setItem("zentil-color-scheme", "dark")
    const { ctx } = mount()
    expect(scheme()).toBe("dark")
    expect(ctx.themeId()).toBe("zentil-dark")
  })

  it("with 'system' follows the system at once; with 'light' ignores it", () => {
    const media = fakeMedia(false)
    const { ctx } = mount()
    expect(ctx.colorScheme()).toBe("system")
    media.set(true)
    expect(scheme()).toBe("dark")
    ctx.setColorScheme("light")
    expect(localStorage.getItem("zentil-color-scheme")).toBe("light")
    expect(scheme()).toBe("light")
    media.set(false)
    media.set(true)
    expect(scheme()).toBe("light")
  })

  it("a foreign stored scheme follows the system; setTheme changes nothing", () => {
    fakeMedia(true)
    localStorage.setItem("zentil-color-scheme", "purple")
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {})
    const { ctx } = mount()
    expect(ctx.colorScheme()).toBe("system")
    expect(scheme()).toBe("dark")
    const before = document.getElementById("zentil-theme")!.textContent
    ctx.setTheme("anything")
    expect(document.getElementById("zentil-theme")!.textContent).toBe(before)
    expect(warn).toHaveBeenCalled()
  })
})

describe("theme preload script", () => {
  const run = () => new Function(preloadSource)()

  it.each([
    ["no stored theme: nothing happens", {}, null, null],
    ["the built-in id marks the page but adds no style", { "agentry-theme-id": "agentry-1", "agentry-color-scheme": "dark" }, "dark", null],
    [
      "a stored theme for the mode is applied before the app",
      { "agentry-theme-id": "ocean", "agentry-color-scheme": "light", "agentry-theme-css-ocean-light": "--text-base:#123;" },
      "light",
      ":root{color-scheme:light;--text-mix-blend-mode:multiply;--text-base:#123;}",
    ],
  ])("%s", (_name, stored, mode, css) => {
    fakeMedia(false)
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v as string)
    run()
    expect(document.documentElement.getAttribute("data-color-scheme")).toBe(mode)
    expect(document.getElementById("agentry-theme-preload")?.textContent ?? null).toBe(css)
  })
})
