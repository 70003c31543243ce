import { translator } from "@solid-primitives/i18n"

export type Dictionary = Record<string, string>
export type Params = Record<string, string | number | boolean>
export type Translate = (key: string, params?: Params) => string | undefined

/**
 * Replaces each "{{ name }}" of a given parameter; placeholders without a
 * parameter stay. Values are inserted literally ("$&" is not a pattern here).
 */
export function resolveTemplate(text: string, params?: Params): string {
  if (!params) return text
  let out = text
  for (const [name, value] of Object.entries(params)) {
    const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")
    out = out.replace(new RegExp(`{{\\s*${escaped}\\s*}}`, "g"), () => String(value))
  }
  return out
}

/**
 * The text of `base` for `count` under the plural rules of the language `tag`: the key
 * `base.<category>` ("one", "few", …) where the dictionary has it, else `base.other`.
 */
export function pluralText(t: Translate, tag: string, base: string, count: number, params?: Params): string | undefined {
  const all = { count, ...params }
  return t(`${base}.${new Intl.PluralRules(tag).select(count)}`, all) ?? t(`${base}.other`, all)
}

/** English first, then each layer over it key by key. */
export function layer(...dicts: (Dictionary | undefined)[]): Dictionary {
  return Object.assign({}, ...dicts.filter(Boolean))
}

export function makeTranslate(dict: () => Dictionary | undefined): Translate {
  const t = translator(() => dict() ?? {}, resolveTemplate)
  return (key, params) => t(key, params as never) as string | undefined
}
