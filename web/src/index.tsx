import { render } from "solid-js/web"
import { DesktopRoot } from "./app/app"
import { createMenu, startWindowServices } from "./features/titlebar"
import { runUpdater } from "./features/updater"
import { checkRecordingSupport } from "./features/voice/speech"
import { initI18n } from "./i18n/desktop"
import { applyTheme, getSystemMode, readStoredScheme, themeIdFor, THEMES } from "./theme/themes"
import "./styles/index.css"

const root = document.getElementById("root")
void initI18n()

// Style queries on things that are not elements (text nodes, the document) read the root instead.
const getComputedStyle = window.getComputedStyle.bind(window)
window.getComputedStyle = ((element: Element, pseudo?: string | null) =>
  getComputedStyle(element instanceof Element ? element : document.documentElement, pseudo ?? undefined)) as typeof window.getComputedStyle

// colours before anything renders, whatever the providers still wait for
const scheme = readStoredScheme()
const mode = scheme === "system" ? getSystemMode() : scheme
applyTheme(THEMES[themeIdFor(mode)], mode)

// The system type, zoom keys and deep links; the macOS menu follows with the updater flow.
startWindowServices()
checkRecordingSupport()
void createMenu({ runUpdater: () => runUpdater({ alertOnFail: true }) })

if (root) render(() => <DesktopRoot />, root)
