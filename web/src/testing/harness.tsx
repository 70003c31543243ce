import { render } from "@solidjs/testing-library"
import type { JSX } from "solid-js"
import { CommandProvider, useCommand, type CommandContext } from "../context/command"
import { DialogProvider, useDialog, type DialogStack } from "../ui/dialog-stack"
import { LanguageProvider } from "../context/language"
import { NotificationProvider, useNotification, type NotificationContext, type NotificationSources } from "../context/notification"
import { PlatformProvider } from "../context/platform"
import { SettingsProvider, useSettings, type SettingsContext } from "../context/settings"
import { ThemeProvider, useTheme, type ThemeContext } from "../context/theme"
import type { Platform } from "../platform/platform"
import { createPlatform } from "../platform/platform"
import { resetStorageForTests } from "../platform/storage"

export interface Contexts {
  command: CommandContext
  dialog: DialogStack
  settings: SettingsContext
  theme: ThemeContext
  notification: NotificationContext
}

/** Mounts the application contexts over fresh local storage and resolves once they are ready. */
export async function mountContexts(options: { platform?: Partial<Platform>; sources?: NotificationSources; children?: () => JSX.Element } = {}) {
  resetStorageForTests()
  const platform = { ...createPlatform({ password: () => null, serverUrl: () => null }), ...options.platform } as Platform
  let resolve!: (c: Contexts) => void
  const ready = new Promise<Contexts>((r) => (resolve = r))
  const Probe = () => {
    resolve({ command: useCommand(), dialog: useDialog(), settings: useSettings(), theme: useTheme(), notification: useNotification() })
    return options.children?.()
  }
  const view = render(() => (
    <PlatformProvider value={platform}>
      <LanguageProvider>
        <ThemeProvider>
          <DialogProvider>
            <SettingsProvider>
              <NotificationProvider {...options.sources}>
                <CommandProvider>
                  <Probe />
                </CommandProvider>
              </NotificationProvider>
            </SettingsProvider>
          </DialogProvider>
        </ThemeProvider>
      </LanguageProvider>
    </PlatformProvider>
  ))
  return { ...(await ready), view }
}

export function press(key: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean } = {}) {
  const event = new KeyboardEvent("keydown", {
    key,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    metaKey: !!mods.meta,
    bubbles: true,
    cancelable: true,
  })
  document.body.dispatchEvent(event)
  return event
}
