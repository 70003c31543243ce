import { render } from "solid-js/web"
import { App } from "./app/app"
import { startWindowServices } from "./features/titlebar"
import { initI18n } from "./i18n/desktop"
import { applyTheme, getSystemMode, readStoredScheme, themeIdFor, THEMES } from "./theme/themes"
import "./styles/index.css"

const root = document.getElementById("root")
void initI18n()
startWindowServices()

// colours before anything renders, whatever the providers still wait for
const scheme = readStoredScheme()
const mode = scheme === "system" ? getSystemMode() : scheme
applyTheme(THEMES[themeIdFor(mode)], mode)

if (root) render(() => <App />, root)
