import { createEffect, createMemo, createResource, createSignal } from "solid-js"
import { createStore } from "solid-js/store"
import { englishPage, pageDictionary } from "../i18n/dictionaries"
import { detectLocale, isLocale, LOCALE_LABELS, LOCALE_TAGS, LOCALES, type Locale } from "../i18n/locales"
import { makeTranslate, type Dictionary, type Translate } from "../i18n/translate"
import { persisted, Records } from "./persist"
import { createSimpleContext } from "../ui/simple-context"

export interface LanguageContext {
  ready: () => boolean
  locale: () => Locale
  locales: readonly Locale[]
  label: (locale: Locale) => string
  t: Translate
  setLocale: (locale: Locale) => void
}

export function createLanguage(): LanguageContext {
  const [store, setStore, , loaded] = persisted(
    Records.language(),
    createStore<{ locale: string }>({ locale: detectLocale() }),
  )

  const locale = createMemo<Locale>(() => (isLocale(store.locale) ? store.locale : "en"))

  createEffect(() => {
    if (loaded() && !isLocale(store.locale)) {
      console.warn(`Stored language "${String(store.locale)}" is unknown; using English`)
      setStore("locale", "en")
    }
  })

  const [dict] = createResource(locale, (l) => pageDictionary(l), { initialValue: englishPage })
  const [current, setCurrent] = createSignal<Dictionary>(englishPage)
  const [settled, setSettled] = createSignal(false)
  createEffect(() => {
    if (dict.loading) return
    setCurrent(dict.latest)
    if (loaded()) setSettled(true)
  })

  createEffect(() => {
    document.documentElement.lang = LOCALE_TAGS[locale()]
  })

  const t = makeTranslate(current)
  return {
    // switching languages later keeps the old texts until the new ones arrive
    ready: settled,
    locale,
    locales: LOCALES,
    label: (l) => t(`language.${l}`) ?? LOCALE_LABELS[l],
    t,
    setLocale: (l) => {
      if (isLocale(l)) setStore("locale", l)
    },
  }
}

export const { provider: LanguageProvider, use: useLanguage } = createSimpleContext({
  name: "Language",
  init: createLanguage,
})
