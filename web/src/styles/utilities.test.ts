// @vitest-environment node
// Every utility class the page writes must produce CSS: a class named after a theme token that the
// stylesheet does not map (bg-background-base without --color-background-base) silently draws
// nothing, which is how popovers lost their backgrounds.
import { __unstable__loadDesignSystem } from "@tailwindcss/node"
import { describe, expect, it } from "vitest"

const sources = import.meta.glob(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}"], { query: "?raw", import: "default", eager: true }) as Record<string, string>

/** The end of the expression that starts with the brace at `start`. */
function closingBrace(text: string, start: number): number {
  let depth = 0
  for (let i = start; i < text.length; i++) {
    const c = text[i]
    if (c === '"' || c === "'" || c === "`") {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === "\\") i++
    } else if (c === "{") depth++
    else if (c === "}" && --depth === 0) return i
  }
  return text.length
}

/** The class names written in `class` and `classList` attributes: every literal text in them. */
export function classTokens(text: string): string[] {
  const tokens: string[] = []
  const take = (literal: string) => tokens.push(...literal.replace(/\$\{[^}]*\}/g, " ").split(/\s+/).filter(Boolean))
  for (const match of text.matchAll(/\b(class|classList)=(["{])/g)) {
    const at = match.index! + match[0].length - 1
    if (match[2] === '"') {
      take(text.slice(at + 1, text.indexOf('"', at + 1)))
      continue
    }
    const expression = text.slice(at, closingBrace(text, at) + 1)
    for (const literal of expression.matchAll(/"([^"]*)"|'([^']*)'|`([^`]*)`/g)) take(literal[1] ?? literal[2] ?? literal[3])
  }
  return tokens
}

describe("utility classes", () => {
  it("reads the class names of an attribute, its conditions and its class list", () => {
    const text = `<div class="a b:c" /><p class={x ? "d" : \`e \${y} f\`} classList={{ "g h": on }} />`
    expect(classTokens(text)).toEqual(["a", "b:c", "d", "e", "f", "g", "h"])
  })

  it("every class the page uses that names a utility resolves to CSS", async () => {
    // The suite runs in the web folder; the engine resolves the stylesheet's imports from disk.
    const fs = (await import("node:fs" as string)) as { readFileSync: (path: string, encoding: "utf8") => string }
    const base = `${(globalThis as unknown as { process: { cwd: () => string } }).process.cwd()}/src/styles`
    const design = await __unstable__loadDesignSystem(fs.readFileSync(`${base}/index.css`, "utf8"), { base })
    const used = new Map<string, string>()
    expect(Object.keys(sources).length).toBeGreaterThan(100)
    for (const [file, text] of Object.entries(sources)) for (const token of classTokens(text)) if (!used.has(token)) used.set(token, file)
    // Names the utility engine knows the root of (bg-, text-, border- …) but cannot produce.
    const candidates = [...used.keys()].filter((token) => design.parseCandidate(token).length > 0)
    const css = design.candidatesToCss(candidates)
    const empty = candidates.filter((_, i) => css[i] == null).map((token) => `${token} (${used.get(token)})`)
    expect(empty).toEqual([])
  })
})
