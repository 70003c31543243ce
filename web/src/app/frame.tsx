import type { JSX } from "solid-js"
import { useCommand } from "../context/command"
import { useDialog } from "../ui/dialog-stack"
import { useLanguage } from "../context/language"
import { DialogSettings } from "../features/settings/dialog-settings"
import { switchLanguage } from "../features/settings/language-switch"
import { useServerSwitchCommand } from "../features/server-dialog/dialog-select-server"
import { Titlebar, TitlebarMount } from "../features/titlebar"
import { IconButton } from "../ui/button"
import { Splash } from "../ui/basics"
import { useInPlaceLinks } from "./in-place-links"
import { TooltipKeybind } from "../ui/controls"
import { ToastRegion } from "../ui/toast"

// The application frame around every route: the title bar, the settings dialog,
// the language commands and the toast region.

export function Frame(props: { children?: JSX.Element }) {
  const command = useCommand()
  const dialog = useDialog()
  const language = useLanguage()
  const { t } = language

  const openSettings = () => dialog.show(() => <DialogSettings />)
  useInPlaceLinks()

  useServerSwitchCommand()
  command.register(() => [
    {
      id: "settings.open",
      title: t("command.settings.open") ?? "",
      category: t("command.category.settings"),
      keybind: "mod+comma",
      onSelect: openSettings,
    },
    {
      id: "language.cycle",
      title: t("command.language.cycle") ?? "",
      category: t("command.category.language"),
      onSelect: () => {
        const list = language.locales
        const next = list[(list.indexOf(language.locale()) + 1) % list.length]
        void switchLanguage(language, next)
      },
    },
    ...language.locales.map((locale) => ({
      id: `language.set.${locale}`,
      title: t("command.language.set", { language: language.label(locale) }) ?? "",
      category: t("command.category.language"),
      onSelect: () => void switchLanguage(language, locale),
    })),
  ])

  return (
    <div data-component="frame">
      <Titlebar />
      <TitlebarMount zone="left">
        <span data-slot="frame-title">Zentil</span>
      </TitlebarMount>
      <TitlebarMount zone="right">
        <TooltipKeybind title={t("sidebar.settings") ?? ""} keybind={command.keybind("settings.open")}>
          <IconButton icon="settings-gear" variant="ghost" aria-label={t("sidebar.settings") ?? ""} data-action="settings" onClick={openSettings} />
        </TooltipKeybind>
      </TitlebarMount>
      <main data-slot="frame-main" class="min-h-0 flex-1 overflow-hidden">
        {props.children ?? <Splash />}
      </main>
      <ToastRegion />
    </div>
  )
}
