// A project of the route: its directory decoded from the address, its client and synced data,
// the sessions list kept current by the event stream, and the nested session route.
import { A, useNavigate, useParams, type RouteSectionProps } from "@solidjs/router"
import { createEffect, For, Show } from "solid-js"
import { SyncProvider, useSync } from "../../context/directory-sync"
import { useLanguage } from "../../context/language"
import { SDKProvider } from "../../context/sdk"
import { showToast } from "../../ui/toast"
import { decode64, directoryPath } from "../../context/routes-directory"

function SessionList(props: { directory: string }) {
  const sync = useSync()
  const { t } = useLanguage()
  return (
    <nav data-component="project-sessions" class="flex w-64 flex-col gap-1 overflow-auto border-r p-3">
      <p class="truncate text-12-medium" title={props.directory}>
        {props.directory}
      </p>
      <A href={directoryPath(props.directory, "new")}>{t("command.session.new")}</A>
      <Show when={sync.ready()} fallback={<p class="opacity-70">{t("common.loading")}</p>}>
        <ul data-slot="sessions" class="flex flex-col gap-1">
          <For each={sync.data.session.filter((s) => !s.parentID && !s.time?.archived)}>
            {(session) => (
              <li data-session={session.id}>
                <A href={directoryPath(props.directory, session.id)}>{session.title || session.id}</A>
              </li>
            )}
          </For>
        </ul>
      </Show>
    </nav>
  )
}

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
            <div data-component="project" data-directory={dir} class="flex h-full min-h-0">
              <SessionList directory={dir} />
              <div class="min-w-0 flex-1 overflow-auto">{props.children}</div>
            </div>
          </SyncProvider>
        </SDKProvider>
      )}
    </Show>
  )
}
