// Locales of the page, their labels and detection from the browser's languages.

export const LOCALES = ["en", "zh", "zht", "ko", "de", "es", "fr", "da", "ja", "pl", "ru", "ar", "no", "br", "th"] as const
export type Locale = (typeof LOCALES)[number]

/** The desktop translator serves every locale but Thai. */
export const DESKTOP_LOCALES = LOCALES.filter((l) => l !== "th") as Exclude<Locale, "th">[]
export type DesktopLocale = (typeof DESKTOP_LOCALES)[number]

export const LOCALE_LABELS: Record<Locale, string> = {
  en: "English",
  zh: "简体中文",
  zht: "繁體中文",
  ko: "한국어",
  de: "Deutsch",
  es: "Español",
  fr: "Français",
  da: "Dansk",
  ja: "日本語",
  pl: "Polski",
  ru: "Русский",
  ar: "العربية",
  no: "Norsk",
  br: "Português (Brasil)",
  th: "ไทย",
}

/** The `lang` attribute for a locale. */
export const LOCALE_TAGS: Record<Locale, string> = {
  en: "en",
  zh: "zh-CN",
  zht: "zh-TW",
  ko: "ko",
  de: "de",
  es: "es",
  fr: "fr",
  da: "da",
  ja: "ja",
  pl: "pl",
  ru: "ru",
  ar: "ar",
  no: "no",
  br: "pt-BR",
  th: "th",
}

export function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && (LOCALES as readonly string[]).includes(value)
}

export function isDesktopLocale(value: unknown): value is DesktopLocale {
  return typeof value === "string" && (DESKTOP_LOCALES as readonly string[]).includes(value)
}

function matchTag(tag: string, withThai: boolean): Locale | undefined {
  const entry = tag.toLowerCase()
  if (entry.startsWith("zh")) return entry.includes("hant") ? "zht" : "zh"
  for (const simple of ["ko", "de", "es", "fr", "da", "ja", "pl", "ru", "ar"] as const) {
    if (entry.startsWith(simple)) return simple
  }
  if (entry.startsWith("no") || entry.startsWith("nb") || entry.startsWith("nn")) return "no"
  if (entry.startsWith("pt")) return "br"
  if (withThai && entry.startsWith("th")) return "th"
  return undefined
}

export interface NavigatorLike {
  languages?: readonly string[]
  language?: string
}

/** First preferred language that maps to a known locale, else English. */
export function detectLocale(
  nav: NavigatorLike | undefined = typeof navigator !== "undefined" ? navigator : undefined,
  withThai = true,
): Locale {
  if (!nav) return "en"
  const list = nav.languages && nav.languages.length > 0 ? nav.languages : [nav.language ?? ""]
  for (const tag of list) {
    if (!tag) continue
    const found = matchTag(tag, withThai)
    if (found) return found
  }
  return "en"
}
