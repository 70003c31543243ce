import { createContext, useContext, type JSX } from "solid-js"
import enUi from "../i18n/ui/en.json"
import { makeTranslate, type Translate } from "../i18n/translate"

// Translation of the kit's own texts ("ui.*"); the page hands in its translator.

export interface UiI18n {
  locale: () => string
  t: Translate
}

const english: UiI18n = { locale: () => "en", t: makeTranslate(() => enUi) }
const Ctx = createContext<UiI18n>(english)

export function UiI18nProvider(props: { value: UiI18n; children?: JSX.Element }) {
  return <Ctx.Provider value={props.value}>{props.children}</Ctx.Provider>
}

export function useUiI18n(): UiI18n {
  return useContext(Ctx)
}
