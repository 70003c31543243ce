// The highlighting theme "Agentry": every colour is a syntax variable of the page's theme, so
// code follows light and dark without re-highlighting.
import type { ThemeRegistrationRaw } from "shiki"

type Rule = [scopes: string[], style: string]

const RULES: Rule[] = [
  [["comment", "punctuation.definition.comment", "string.comment"], "--syntax-comment"],
  [["entity.other.attribute-name"], "--syntax-property"],
  [["constant", "entity.name.constant", "variable.other.constant", "variable.language", "entity"], "--syntax-constant"],
  [["entity.name", "meta.export.default", "meta.definition.variable"], "--syntax-type"],
  [["meta.object.member"], "--syntax-primitive"],
  [
    [
      "variable.parameter.function",
      "meta.jsx.children",
      "meta.block",
      "meta.tag.attributes",
      "entity.name.constant",
      "meta.embedded.expression",
      "meta.template.expression",
      "string.other.begin.yaml",
      "string.other.end.yaml",
    ],
    "--syntax-punctuation",
  ],
  [["entity.name.function", "support.type.primitive"], "--syntax-primitive"],
  [["support.class.component"], "--syntax-type"],
  [["keyword"], "--syntax-keyword"],
  [
    [
      "keyword.operator",
      "storage.type.function.arrow",
      "punctuation.separator.key-value.css",
      "entity.name.tag.yaml",
      "punctuation.separator.key-value.mapping.yaml",
    ],
    "--syntax-operator",
  ],
  [["storage", "storage.type"], "--syntax-keyword"],
  [["storage.modifier.package", "storage.modifier.import", "storage.type.java"], "--syntax-primitive"],
  [["string", "punctuation.definition.string", "string punctuation.section.embedded source", "entity.name.tag"], "--syntax-string"],
  [["support"], "--syntax-primitive"],
  [["support.type.object.module", "variable.other.object", "support.type.property-name.css"], "--syntax-object"],
  [["meta.property-name"], "--syntax-property"],
  [["variable"], "--syntax-variable"],
  [["variable.other"], "--syntax-variable"],
  [
    [
      "invalid.broken",
      "invalid.illegal",
      "invalid.unimplemented",
      "invalid.deprecated",
      "message.error",
      "markup.deleted",
      "meta.diff.header.from-file",
      "punctuation.definition.deleted",
      "brackethighlighter.unmatched",
      "token.error-token",
    ],
    "--syntax-critical",
  ],
  [["carriage-return"], "--syntax-keyword"],
  [["string source"], "--syntax-variable"],
  [["string variable"], "--syntax-constant"],
  [
    [
      "source.regexp",
      "string.regexp",
      "string.regexp.character-class",
      "string.regexp constant.character.escape",
      "string.regexp source.ruby.embedded",
      "string.regexp string.regexp.arbitrary-repitition",
      "string.regexp constant.character.escape",
    ],
    "--syntax-regexp",
  ],
  [["support.constant"], "--syntax-primitive"],
  [["support.variable"], "--syntax-variable"],
  [["meta.module-reference"], "--syntax-info"],
  [["punctuation.definition.list.begin.markdown"], "--syntax-punctuation"],
  [["markup.heading", "markup.heading entity.name"], "bold --syntax-info"],
  [["markup.quote"], "--syntax-info"],
  [["markup.italic"], "italic"],
  [["markup.bold"], "bold --text-strong"],
  [
    [
      "markup.raw",
      "markup.inserted",
      "meta.diff.header.to-file",
      "punctuation.definition.inserted",
      "markup.changed",
      "punctuation.definition.changed",
      "markup.ignored",
      "markup.untracked",
    ],
    "--text-base",
  ],
  [["meta.diff.range"], "bold --syntax-unknown"],
  [["meta.diff.header"], "--syntax-unknown"],
  [["meta.separator"], "bold --syntax-unknown"],
  [["meta.output"], "--syntax-unknown"],
  [["meta.export.default"], "--syntax-unknown"],
  [
    [
      "brackethighlighter.tag",
      "brackethighlighter.curly",
      "brackethighlighter.round",
      "brackethighlighter.square",
      "brackethighlighter.angle",
      "brackethighlighter.quote",
    ],
    "--syntax-unknown",
  ],
  [["constant.other.reference.link", "string.other.link"], "underline --syntax-unknown"],
  [["token.info-token"], "--syntax-info"],
  [["token.warn-token"], "--syntax-warning"],
  [["token.debug-token"], "--syntax-info"],
]

const SEMANTIC: Record<string, string> = {
  comment: "--syntax-comment",
  string: "--syntax-string",
  number: "--syntax-constant",
  regexp: "--syntax-regexp",
  keyword: "--syntax-keyword",
  variable: "--syntax-variable",
  parameter: "--syntax-variable",
  property: "--syntax-property",
  function: "--syntax-primitive",
  method: "--syntax-primitive",
  enumMember: "--syntax-primitive",
  type: "--syntax-type",
  class: "--syntax-type",
  namespace: "--syntax-type",
  "variable.constant": "--syntax-constant",
  "variable.defaultLibrary": "--syntax-unknown",
}

export const THEME_NAME = "Agentry"

function settingsOf(style: string): { foreground?: string; fontStyle?: string } {
  const words = style.split(" ")
  const variable = words.find((w) => w.startsWith("--"))
  const font = words.filter((w) => !w.startsWith("--")).join(" ")
  return { ...(variable ? { foreground: `var(${variable})` } : {}), ...(font ? { fontStyle: font } : {}) }
}

export const agentryTheme: ThemeRegistrationRaw = {
  name: THEME_NAME,
  type: "dark",
  colors: {
    "editor.background": "transparent",
    "editor.foreground": "var(--text-base)",
    "gitDecoration.addedResourceForeground": "var(--syntax-diff-add)",
    "gitDecoration.deletedResourceForeground": "var(--syntax-diff-delete)",
  },
  semanticHighlighting: true,
  semanticTokenColors: Object.fromEntries(Object.entries(SEMANTIC).map(([k, v]) => [k, `var(${v})`])),
  settings: [
    { settings: { foreground: "var(--text-base)", background: "transparent" } },
    ...RULES.map(([scope, style]) => ({ scope, settings: settingsOf(style) })),
  ],
} as ThemeRegistrationRaw
