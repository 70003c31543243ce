// A project of the route: its directory decoded from the address, its client and synced data, and
// the outlet the nested session route renders into. The sidebar around it belongs to the frame.
import { useNavigate, useParams, type RouteSectionProps } from "@solidjs/router"
import { createEffect, Show } from "solid-js"
import { SyncProvider } from "../../context/directory-sync"
import { useLanguage } from "../../context/language"
import { SDKProvider } from "../../context/sdk"
import { showToast } from "../../ui/toast"
import { decode64 } from "../../context/routes-directory"

export function ProjectRoute(props: RouteSectionProps) {
  const params = useParams()
  const navigate = useNavigate()
  const { t } = useLanguage()
  const directory = () => decode64(params.dir)

  createEffect(() => {
    if (directory() !== undefined) return
    showToast({ variant: "error", title: t("common.requestFailed"), description: "Invalid directory in URL." })
    navigate("/")
  })

  return (
    <Show when={directory()} keyed>
      {(dir) => (
        <SDKProvider directory={dir}>
          <SyncProvider>
            <div data-component="project" data-directory={dir} data-slot="project-outlet" class="flex h-full min-h-0 min-w-0 flex-col">
              {props.children}
            </div>
          </SyncProvider>
        </SDKProvider>
      )}
    </Show>
  )
}
