// A session permission that belongs to no tool call (such as a repeated-call guard) shown above
// the prompt, with its buttons disabled while the reply is in flight.
import { createEffect, createSignal, For, Show } from "solid-js"
import type { PermissionRequest } from "../../client/types"
import { showToast } from "../../ui/toast"
import { BasicTool } from "./basic-tool"
import { useSessionData, type PermissionResponse } from "./data"
import { PermissionButtons, PermissionDetail } from "./part"

export function PermissionDock(props: { request: PermissionRequest; appT: (key: string) => string }) {
  const data = useSessionData()
  const [responding, setResponding] = createSignal(false)
  createEffect(() => {
    void props.request.id
    setResponding(false)
  })
  const respond = (response: PermissionResponse) => {
    if (responding()) return
    setResponding(true)
    const id = props.request.id
    data
      .respondToPermission({ sessionID: props.request.sessionID, permissionID: id, response })
      .catch((error: unknown) =>
        showToast({ variant: "error", title: props.appT("common.requestFailed"), description: error instanceof Error ? error.message : String(error) }),
      )
      .finally(() => {
        if (props.request.id === id) setResponding(false)
      })
  }
  const patterns = () => (Array.isArray(props.request.patterns) ? (props.request.patterns as unknown[]).map(String) : [])
  const doomLoop = () => props.request.permission === "doom_loop"
  return (
    <div data-component="permission-dock">
      <BasicTool
        icon="checklist"
        trigger={{
          title: props.appT("notification.permission.title"),
          subtitle: doomLoop() ? props.appT("settings.permissions.tool.doom_loop.title") : props.request.permission,
        }}
        defaultOpen
        forceOpen
        locked
      >
        <div data-slot="permission-patterns" data-scrollable>
          <For each={patterns()}>{(pattern) => <code>{pattern}</code>}</For>
        </div>
        <Show when={doomLoop()}>
          <p>{props.appT("settings.permissions.tool.doom_loop.description")}</p>
        </Show>
        <PermissionDetail request={props.request} />
      </BasicTool>
      <PermissionButtons request={props.request} onRespond={respond} disabled={responding()} />
    </div>
  )
}
