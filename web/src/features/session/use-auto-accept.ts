// Wires auto-accept into the page: the persisted switch, the global event stream, and the
// command (Ctrl+Shift+A) with its toast.
import { createStore } from "solid-js/store"
import { onCleanup } from "solid-js"
import type { PermissionRequest } from "../../client/types"
import { useCommand } from "../../context/command"
import { useGlobalSDK } from "../../context/global-sdk"
import { persisted, Persist } from "../../context/persist"
import { showToast } from "../../ui/toast"
import { createAutoAccept, type AutoAccept, type AutoAcceptState } from "./auto-accept"
import { hasAutoAcceptPermissionConfig } from "./permission-rules"

// The auto-accepts of the pages shown: a permission one of them answers by itself raises no alert.
const shown = new Set<AutoAccept>()
export const autoAnswers = (permission: PermissionRequest, directory: string) =>
  !!permission?.sessionID && [...shown].some((auto) => auto.autoResponds(permission, directory))

export function useAutoAccept(options: {
  sessionID: () => string | undefined
  directory: () => string
  permissionConfig: () => unknown
  respondOnce: (permission: PermissionRequest, directory: string) => Promise<unknown>
  listPending: (directory: string) => Promise<PermissionRequest[]>
  t: (key: string) => string
}) {
  const [state, setState] = persisted(Persist.global("permission", ["permission.v3"]), createStore<AutoAcceptState>({ autoAcceptEdits: {} }))
  const auto = createAutoAccept({ state, setState, respondOnce: options.respondOnce, listPending: options.listPending })
  shown.add(auto)
  onCleanup(() => shown.delete(auto))
  const global = useGlobalSDK()
  const stop = global.event.listen((directory, payload) => {
    if (payload?.type !== "permission.asked") return
    const request = payload.properties
    if (request?.id && request.sessionID) auto.onPermissionAsked(request, directory)
  })
  onCleanup(stop)

  const permissionsEnabled = () => hasAutoAcceptPermissionConfig(options.permissionConfig())
  const command = useCommand()
  command.register(() => {
    const sessionID = options.sessionID()
    const on = sessionID ? auto.isAutoAccepting(sessionID, options.directory()) : false
    return [
      {
        id: "permissions.autoaccept",
        title: options.t(on ? "command.permissions.autoaccept.disable" : "command.permissions.autoaccept.enable"),
        category: options.t("command.category.permissions"),
        keybind: "mod+shift+a",
        disabled: !sessionID || !permissionsEnabled(),
        onSelect: () => {
          const id = options.sessionID()
          if (!id || !permissionsEnabled()) return
          const now = !auto.isAutoAccepting(id, options.directory())
          void auto.toggleAutoAccept(id, options.directory())
          const key = now ? "on" : "off"
          showToast({ title: options.t(`toast.permissions.autoaccept.${key}.title`), description: options.t(`toast.permissions.autoaccept.${key}.description`) })
        },
      },
    ]
  })
  return { ...auto, permissionsEnabled }
}
