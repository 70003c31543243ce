// The server-bound part of the application tree: the server list, then per
// active server its client and event stream, the synced store and the layout.
import type { JSX } from "solid-js"
import { pageTargets } from "../context/data-targets"
import { GlobalSDKProvider } from "../context/global-sdk"
import { GlobalSyncProvider } from "../context/global-sync"
import { useLanguage } from "../context/language"
import { LayoutProvider } from "../context/layout"
import { ModelsProvider } from "../context/models"
import { usePlatform } from "../context/platform"
import { ServerKey, ServerProvider, useServer } from "../context/server"
import { showToast } from "../ui/toast"

function ActiveServer(props: { onDefaultServerLost?: () => void; children?: JSX.Element }) {
  const server = useServer()
  const platform = usePlatform()
  const language = useLanguage()
  const targets = pageTargets(platform.storage)
  return (
    <GlobalSDKProvider url={server.url()} fetch={platform.fetch} onLost={() => server.isDefault() && props.onDefaultServerLost?.()}>
      <GlobalSyncProvider persist={targets} toast={showToast} t={language.t}>
        <LayoutProvider persist={targets}>
          <ModelsProvider>{props.children}</ModelsProvider>
        </LayoutProvider>
      </GlobalSyncProvider>
    </GlobalSDKProvider>
  )
}

export type ServerProvidersProps = {
  defaultUrl?: string
  /** Changes when the default server was restarted, also at the same address. */
  defaultKey?: unknown
  /** The default server's event stream is gone and does not come back. */
  onDefaultServerLost?: () => void
  children?: JSX.Element
}

/** Everything below is rebuilt when the active server changes or is restarted. */
export function ServerProviders(props: ServerProvidersProps) {
  const platform = usePlatform()
  return (
    <ServerProvider
      defaultUrl={props.defaultUrl}
      defaultKey={props.defaultKey}
      store={pageTargets(platform.storage).global}
      fetch={platform.fetch}
    >
      <ServerKey>
        <ActiveServer onDefaultServerLost={props.onDefaultServerLost}>{props.children}</ActiveServer>
      </ServerKey>
    </ServerProvider>
  )
}
