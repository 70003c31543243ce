import { MetaProvider } from "@solidjs/meta"
import { ErrorBoundary, type JSX } from "solid-js"
import { DialogProvider } from "../ui/dialog-stack"
import { LanguageProvider, useLanguage } from "../context/language"
import { ThemeProvider } from "../context/theme"
import { ErrorPage } from "../features/error-page"
import { Font } from "../theme/font"
import { UiI18nProvider } from "../ui/i18n"

function UiI18nBridge(props: { children?: JSX.Element }) {
  const language = useLanguage()
  return <UiI18nProvider value={{ locale: language.locale, t: language.t }}>{props.children}</UiI18nProvider>
}

function Fallback(props: { error: unknown }) {
  console.error("Rendering failed:", props.error)
  return <ErrorPage error={props.error} />
}

/** The providers that need no agent server. */
export function AppBaseProviders(props: { children?: JSX.Element }) {
  return (
    <MetaProvider>
      <Font />
      <LanguageProvider>
        <UiI18nBridge>
          <ErrorBoundary fallback={(error) => <Fallback error={error} />}>
            <ThemeProvider>
              <DialogProvider>{props.children}</DialogProvider>
            </ThemeProvider>
          </ErrorBoundary>
        </UiI18nBridge>
      </LanguageProvider>
    </MetaProvider>
  )
}
