import { For } from "solid-js"
import { useLanguage } from "../../context/language"
import { useSettings } from "../../context/settings"
import { useTheme } from "../../context/theme"
import { Icon } from "../../ui/icon"
import { Select, Switch } from "../../ui/controls"
import { playDemoSound, playSound, soundSrc, SOUND_IDS } from "../../ui/sounds"
import { MONO_FONT_IDS } from "../../theme/themes"
import type { Locale } from "../../i18n/locales"
import { switchLanguage } from "./language-switch"
import { SettingsRow } from "./settings-row"

type Mode = "light" | "dark"

function ModePreview(props: { mode: Mode; selected: boolean; label: string; onSelect: () => void }) {
  return (
    <button
      type="button"
      data-component="mode-preview"
      data-mode={props.mode}
      data-selected={props.selected ? "" : undefined}
      aria-pressed={props.selected}
      onClick={props.onSelect}
    >
      <span data-slot="mode-preview-window">
        <span data-slot="mode-preview-bar" />
        <span data-slot="mode-preview-sidebar" />
        <span data-slot="mode-preview-content" />
        {props.selected && <Icon data-slot="mode-preview-check" name="check-small" size="small" />}
      </span>
      <span data-slot="mode-preview-label">{props.label}</span>
    </button>
  )
}

export function SettingsGeneral() {
  const settings = useSettings()
  const theme = useTheme()
  const language = useLanguage()
  const { t } = language
  const fontLabel = (id: string) => t(`font.option.${id.replace(/-(\w)/g, (_, c: string) => c.toUpperCase())}`) ?? id

  const switches = [
    { key: "agent", get: settings.notifications.agent, set: settings.notifications.setAgent },
    { key: "permissions", get: settings.notifications.permissions, set: settings.notifications.setPermissions },
    { key: "errors", get: settings.notifications.errors, set: settings.notifications.setErrors },
  ] as const
  const sounds = [
    { key: "agent", get: settings.sounds.agent, set: settings.sounds.setAgent },
    { key: "permissions", get: settings.sounds.permissions, set: settings.sounds.setPermissions },
    { key: "errors", get: settings.sounds.errors, set: settings.sounds.setErrors },
  ] as const

  const soundLabel = (id: string) => t(`sound.option.${id.replace(/-/g, "")}`) ?? id

  return (
    <div data-component="settings-general">
      <h2 data-slot="settings-heading">
        <Icon name="settings-gear" />
        {t("settings.tab.general")}
      </h2>

      <section data-slot="settings-group" data-group="appearance">
        <h3 data-slot="settings-group-title">{t("settings.general.section.appearance")}</h3>
        <SettingsRow title={t("settings.appearance.title")} description={t("settings.appearance.description")}>
          <div data-slot="mode-previews">
            <For each={["light", "dark"] as Mode[]}>
              {(mode) => (
                <ModePreview
                  mode={mode}
                  selected={theme.mode() === mode}
                  label={t(`settings.appearance.${mode}`) ?? mode}
                  onSelect={() => theme.setColorScheme(mode)}
                />
              )}
            </For>
          </div>
        </SettingsRow>
        <SettingsRow title={t("settings.general.row.language.title")} description={t("settings.general.row.language.description")}>
          <Select<Locale>
            size="small"
            options={[...language.locales]}
            current={language.locale()}
            label={(l) => language.label(l)}
            aria-label={t("settings.general.row.language.title")}
            onSelect={(l) => {
              if (!l || l === language.locale()) return
              void switchLanguage(language, l)
            }}
          />
        </SettingsRow>
        <SettingsRow title={t("settings.general.row.font.title")} description={t("settings.general.row.font.description")}>
          <Select
            size="small"
            options={MONO_FONT_IDS}
            current={MONO_FONT_IDS.includes(settings.appearance.font()) ? settings.appearance.font() : "ibm-plex-mono"}
            label={fontLabel}
            aria-label={t("settings.general.row.font.title")}
            onSelect={(id) => id && settings.appearance.setFont(id)}
          />
        </SettingsRow>
      </section>

      <section data-slot="settings-group" data-group="notifications">
        <h3 data-slot="settings-group-title">{t("settings.general.section.notifications")}</h3>
        <For each={switches}>
          {(row) => (
            <SettingsRow
              title={t(`settings.general.notifications.${row.key}.title`)}
              description={t(`settings.general.notifications.${row.key}.description`)}
            >
              <Switch
                checked={row.get()}
                onChange={row.set}
                label={t(`settings.general.notifications.${row.key}.title`)}
              />
            </SettingsRow>
          )}
        </For>
      </section>

      <section data-slot="settings-group" data-group="sounds">
        <h3 data-slot="settings-group-title">{t("settings.general.section.sounds")}</h3>
        <For each={sounds}>
          {(row) => (
            <SettingsRow
              title={t(`settings.general.sounds.${row.key}.title`)}
              description={t(`settings.general.sounds.${row.key}.description`)}
            >
              <Select
                size="small"
                options={SOUND_IDS}
                current={SOUND_IDS.includes(row.get()) ? row.get() : undefined}
                label={soundLabel}
                aria-label={t(`settings.general.sounds.${row.key}.title`)}
                onHighlight={(id) => playDemoSound(id)}
                onSelect={(id) => {
                  if (!id) return
                  row.set(id)
                  playSound(soundSrc(id))
                }}
              />
            </SettingsRow>
          )}
        </For>
      </section>
    </div>
  )
}
