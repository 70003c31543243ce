// The project's MCP servers as the sync store holds them, and the one-at-a-time switch.
import { createSignal } from "solid-js"
import { reconcile } from "solid-js/store"
import { useLanguage } from "../../context/language"
import { useSDK } from "../../context/sdk"
import { useSync } from "../../context/directory-sync"
import { showToast } from "../../ui/toast"
import { createMcpToggler, type McpEntry } from "./status-logic"

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === "string") return error
  const data = (error as { data?: { message?: unknown }; message?: unknown } | undefined) ?? {}
  if (typeof data.data?.message === "string") return data.data.message
  if (typeof data.message === "string") return data.message
  return String(error)
}

export function useMcp() {
  const sdk = useSDK()
  const sync = useSync()
  const language = useLanguage()
  const [busy, setBusy] = createSignal<string>()
  const mcp = () => (sync.data.mcp ?? {}) as Record<string, McpEntry | undefined>
  const toggle = createMcpToggler({
    status: (name) => mcp()[name]?.status,
    connect: (name) => sdk.client().mcp.connect({ name, directory: sdk.directory() }),
    disconnect: (name) => sdk.client().mcp.disconnect({ name, directory: sdk.directory() }),
    reload: async () => {
      const reply = await sdk.client().mcp.status({ directory: sdk.directory() })
      sync.set("mcp", reconcile(reply.data ?? {}))
    },
    busy,
    setBusy,
    onError: (error) =>
      showToast({ variant: "error", title: language.t("common.requestFailed") ?? "Request failed", description: errorMessage(error) }),
  })
  return { mcp, busy, toggle }
}
