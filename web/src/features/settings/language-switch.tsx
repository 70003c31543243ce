// Switching the page's language with feedback: a toast says so while the texts are replaced
// (which can hold a large page for a few seconds), then names the language now shown.
import type { LanguageContext } from "../../context/language"
import type { Locale } from "../../i18n/locales"
import { dismissToast, showToast } from "../../ui/toast"

export async function switchLanguage(language: LanguageContext, next: Locale) {
  const title = language.t("toast.language.title")
  const busy = showToast({ title, description: language.t("toast.language.switching", { language: language.label(next) }), busy: true, persistent: true })
  try {
    await language.setLocale(next)
  } finally {
    dismissToast(busy)
  }
  if (language.locale() === next) showToast({ title: language.t("toast.language.title"), description: language.label(next) })
}
