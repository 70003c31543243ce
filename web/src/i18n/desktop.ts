import { createSignal } from "solid-js"
import { storage } from "../platform/storage"
import { desktopDictionary, englishDesktop } from "./dictionaries"
import { detectLocale, isDesktopLocale, type DesktopLocale } from "./locales"
import { makeTranslate, type Dictionary } from "./translate"

// Translator for texts outside the component tree (native dialogs, the menu).
// Its locale is fixed once per page load from the stored language.

const detected = (): DesktopLocale => detectLocale(undefined, false) as DesktopLocale

const [dict, setDict] = createSignal<Dictionary>(englishDesktop)
let current: DesktopLocale = detected()
let loading: Promise<DesktopLocale> | undefined

export const t = makeTranslate(dict)

export function desktopLocale(): DesktopLocale {
  return current
}

/** The stored language when it names a desktop locale, else undefined. */
export function storedDesktopLocale(raw: string | null): DesktopLocale | undefined {
  if (raw === null) return undefined
  let value: unknown = raw
  try {
    value = JSON.parse(raw)
  } catch {
    // a bare locale text
  }
  if (isDesktopLocale(value)) return value
  if (value && typeof value === "object" && isDesktopLocale((value as { locale?: unknown }).locale)) {
    return (value as { locale: DesktopLocale }).locale
  }
  return undefined
}

export function initI18n(): Promise<DesktopLocale> {
  loading ??= (async () => {
    let locale = detected()
    try {
      locale = storedDesktopLocale(await storage("agentry.global.dat").getItem("language")) ?? locale
    } catch {
      // keep the detected locale
    }
    current = locale
    try {
      setDict(await desktopDictionary(locale))
    } catch {
      current = detected()
    }
    return current
  })()
  return loading
}

/** Tests only: forget the loaded locale. */
export function resetDesktopI18nForTests() {
  loading = undefined
  current = detected()
  setDict(englishDesktop)
}
