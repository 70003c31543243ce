import enApp from "./app/en.json"
import enDesktop from "./desktop/en.json"
import enUi from "./ui/en.json"
import type { Locale } from "./locales"
import { layer, type Dictionary } from "./translate"

// English ships in the main bundle; other locales load on demand.

type Loader = () => Promise<{ default: Dictionary }>
const appLoaders = import.meta.glob<{ default: Dictionary }>("./app/*.json")
const uiLoaders = import.meta.glob<{ default: Dictionary }>("./ui/*.json")
const desktopLoaders = import.meta.glob<{ default: Dictionary }>("./desktop/*.json")

async function load(loaders: Record<string, Loader>, dir: string, locale: Locale): Promise<Dictionary> {
  const loader = loaders[`./${dir}/${locale}.json`]
  if (!loader) return {}
  try {
    return (await loader()).default
  } catch (err) {
    console.warn(`Texts for "${locale}" could not be loaded, using English:`, err)
    return {}
  }
}

export const englishPage: Dictionary = layer(enApp, enUi)
export const englishDesktop: Dictionary = layer(enApp, enDesktop)

/** Dictionary of the pages: application and UI kit texts. */
export async function pageDictionary(locale: Locale): Promise<Dictionary> {
  if (locale === "en") return englishPage
  const [app, ui] = await Promise.all([load(appLoaders, "app", locale), load(uiLoaders, "ui", locale)])
  return layer(englishPage, app, ui)
}

/** Dictionary of the desktop translator: application and desktop texts. */
export async function desktopDictionary(locale: Locale): Promise<Dictionary> {
  if (locale === "en") return englishDesktop
  const [app, desktop] = await Promise.all([load(appLoaders, "app", locale), load(desktopLoaders, "desktop", locale)])
  return layer(englishDesktop, app, desktop)
}
