// Options shared by the code and diff viewers, and the theme registered with the diff renderer.
import { registerCustomTheme } from "@pierre/diffs"
import type { ThemeRegistration } from "shiki"
import { agentryTheme, THEME_NAME } from "./theme"

let registered = false
export function ensureTheme() {
  if (registered) return
  registered = true
  registerCustomTheme(THEME_NAME, async () => agentryTheme as ThemeRegistration)
}

export const VIEWER_CSS = `
  :host, [data-diffs] {
    --diffs-addition-color-override: var(--syntax-diff-add);
    --diffs-deletion-color-override: var(--syntax-diff-delete);
    --diffs-modified-color-override: var(--syntax-diff-unknown);
    --diffs-selection-color-override: var(--surface-warning-strong);
  }
  /* a commented line keeps its added or deleted colour under a light amber wash */
  [data-comment-selected] {
    background-image: linear-gradient(rgb(245 158 11 / 0.16), rgb(245 158 11 / 0.16));
    box-shadow: inset 2px 0 0 var(--border-warning-base);
  }
`

export function createDefaultOptions(style: "unified" | "split" = "unified") {
  return {
    theme: THEME_NAME,
    themeType: "system" as const,
    disableLineNumbers: false,
    overflow: "wrap" as const,
    diffStyle: style,
    diffIndicators: "bars" as const,
    disableBackground: false,
    expansionLineCount: 20,
    lineDiffType: style === "split" ? ("word-alt" as const) : ("none" as const),
    maxLineDiffLength: 1000,
    tokenizeMaxLineLength: 1000,
    disableFileHeader: true,
    unsafeCSS: VIEWER_CSS,
  }
}

/** Height of one unwrapped row, in pixels. */
export const LINE_HEIGHT = 24

export const HOST_STYLE = {
  "--diffs-font-family": "var(--font-family-mono)",
  "--diffs-font-size": "var(--font-size-small)",
  "--diffs-line-height": `${LINE_HEIGHT}px`,
  "--diffs-tab-size": "2",
  "--diffs-font-features": "var(--font-family-mono--font-feature-settings)",
  "--diffs-header-font-family": "var(--font-family-sans)",
  "--diffs-gap-block": "0",
  "--diffs-min-number-column-width": "4ch",
}

/** Lines of a text for the rendered-notification: a final line break is not a line; at least 1. */
export function lineCount(contents: string | undefined): number {
  const text = contents ?? ""
  if (!text) return 1
  // counted in place: a large file's lines are not split out on the way to its first rows
  let lines = 1
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) lines++
  return text.endsWith("\n") ? Math.max(1, lines - 1) : lines
}
