import { createEffect, createMemo, createResource, createSignal } from "solid-js"
import { createStore } from "solid-js/store"
import { englishPage, pageDictionary } from "../i18n/dictionaries"
import { detectLocale, isLocale, LOCALE_LABELS, LOCALE_TAGS, LOCALES, type Locale } from "../i18n/locales"
import { makeTranslate, pluralText, type Dictionary, type Params, type Translate } from "../i18n/translate"
import { persisted, Records } from "./persist"
import { createSimpleContext } from "../ui/simple-context"

export interface LanguageContext {
  ready: () => boolean
  locale: () => Locale
  locales: readonly Locale[]
  label: (locale: Locale) => string
  t: Translate
  /** `base.one`, `base.other`, … for `count` by the language's plural rules. */
  plural: (base: string, count: number, params?: Params) => string | undefined
  /** Switches the language; settles once the new texts are in place. */
  setLocale: (locale: Locale) => Promise<void>
  /** The language being switched to, until its texts are in place. */
  switching: () => Locale | undefined
}

/** Two frames: what was set before is on screen, not only in the document. */
const nextPaint = () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())))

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

  const [dict] = createResource(locale, async (l) => ({ locale: l, dict: await pageDictionary(l) }), {
    initialValue: { locale: "en" as Locale, dict: englishPage },
  })
  const [current, setCurrent] = createSignal<Dictionary>(englishPage)
  const [shown, setShown] = createSignal<Locale>("en")
  const [settled, setSettled] = createSignal(false)
  const waiters: { locale: Locale; resolve: () => void }[] = []
  createEffect(() => {
    if (dict.loading) return
    const latest = dict.latest
    setCurrent(() => latest.dict)
    setShown(latest.locale)
    if (loaded()) setSettled(true)
    for (const w of waiters.splice(0)) {
      if (w.locale === latest.locale || w.locale !== locale()) w.resolve()
      else waiters.push(w)
    }
  })

  createEffect(() => {
    document.documentElement.lang = LOCALE_TAGS[locale()]
  })

  const t = makeTranslate(current)
  const [switching, setSwitching] = createSignal<Locale>()
  let switches = 0
  return {
    // switching languages later keeps the old texts until the new ones arrive
    ready: settled,
    locale,
    locales: LOCALES,
    label: (l) => t(`language.${l}`) ?? LOCALE_LABELS[l],
    t,
    plural: (base, count, params) => pluralText(t, LOCALE_TAGS[shown()], base, count, params),
    switching,
    setLocale: async (l) => {
      if (!isLocale(l)) return
      if (l === locale() && shown() === l && !dict.loading) return
      const run = ++switches
      setSwitching(l)
      // Replacing every text holds the page for a moment: the busy state is painted first.
      await nextPaint()
      if (run !== switches) return
      setStore("locale", l)
      if (shown() !== l || dict.loading) await new Promise<void>((resolve) => waiters.push({ locale: l, resolve }))
      if (run === switches) setSwitching(undefined)
    },
  }
}

export const { provider: LanguageProvider, use: useLanguage } = createSimpleContext({
  name: "Language",
  init: createLanguage,
})
