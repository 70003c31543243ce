import { createSimpleContext } from "./simple-context"
import enUi from "../i18n/ui/en.json"
import { makeTranslate, type Translate } from "../i18n/translate"

// Translation of the kit's own texts ("ui.*"); the page hands in its translator.

export interface UiI18n {
  locale: () => string
  t: Translate
}

const english: UiI18n = { locale: () => "en", t: makeTranslate(() => enUi) }
export const { provider: UiI18nProvider, use: useUiI18n } = createSimpleContext({
  name: "UiI18n",
  gate: false,
  init: (props: { value: UiI18n }) => props.value,
  fallback: english,
})
