import { createMemo } from "solid-js"
import { CommandProvider } from "../context/command"
import { NotificationProvider } from "../context/notification"
import { PlatformProvider } from "../context/platform"
import { SettingsProvider } from "../context/settings"
import { webviewZoom } from "../features/titlebar"
import { createPlatform, type Platform } from "../platform/platform"
import { Frame } from "./frame"
import { AppBaseProviders } from "./providers"

export function App(props: { platform?: Platform }) {
  const platform = createMemo(() => props.platform ?? createPlatform({ password: () => null, serverUrl: () => null, webviewZoom }))
  return (
    <PlatformProvider value={platform()}>
      <AppBaseProviders>
        <SettingsProvider>
          <NotificationProvider>
            <CommandProvider>
              <Frame />
            </CommandProvider>
          </NotificationProvider>
        </SettingsProvider>
      </AppBaseProviders>
    </PlatformProvider>
  )
}
