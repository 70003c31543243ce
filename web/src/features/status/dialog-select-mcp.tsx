// The MCP servers in a searchable list, each with its switch; the command that opens it.
import { createMemo, createSignal, For, Show } from "solid-js"
import { useCommand } from "../../context/command"
import { useLanguage } from "../../context/language"
import { Switch } from "../../ui/controls"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { connectedCount, sortedMcp } from "./status-logic"
import { useMcp } from "./use-mcp"

export function DialogSelectMcp() {
  const language = useLanguage()
  const t = (key: string, params?: Record<string, string | number>) => language.t(key, params) ?? key
  const { mcp, busy, toggle } = useMcp()
  const [search, setSearch] = createSignal("")
  const statusLabel = (status: string) => t(`mcp.status.${status}`)
  const rows = createMemo(() => {
    const q = search().trim().toLowerCase()
    return sortedMcp(mcp()).filter(
      ({ name, entry }) => !q || name.toLowerCase().includes(q) || entry.status.toLowerCase().includes(q) || statusLabel(entry.status).toLowerCase().includes(q),
    )
  })
  return (
    <Dialog
      title={t("dialog.mcp.title")}
      description={t("dialog.mcp.description", { enabled: connectedCount(mcp()), total: Object.keys(mcp()).length })}
    >
      <div data-component="mcp-dialog" class="flex flex-col gap-2">
        <input
          autofocus
          data-slot="mcp-search"
          placeholder={t("common.search.placeholder")}
          value={search()}
          onInput={(e) => setSearch(e.currentTarget.value)}
        />
        <Show when={rows().length > 0} fallback={<p data-slot="mcp-empty">{t("dialog.mcp.empty")}</p>}>
          <ul role="listbox" class="flex flex-col">
            <For each={rows()}>
              {({ name, entry }) => (
                <li
                  role="option"
                  data-slot="mcp-row"
                  data-name={name}
                  class="flex items-center gap-2 px-2 py-1"
                  onClick={() => void toggle(name)}
                >
                  <span data-slot="mcp-name">{name}</span>
                  <span data-slot="mcp-status" class="text-text-weak">
                    {statusLabel(entry.status)}
                  </span>
                  <Show when={busy() === name}>
                    <span>{t("common.loading.ellipsis")}</span>
                  </Show>
                  <Show when={entry.status === "failed" && entry.error}>
                    <span data-slot="mcp-error" class="text-text-critical-base">
                      {entry.error}
                    </span>
                  </Show>
                  <span class="ml-auto" onClick={(e) => e.stopPropagation()}>
                    <Switch checked={entry.status === "connected"} disabled={busy() !== undefined} label={name} onChange={() => void toggle(name)} />
                  </span>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </div>
    </Dialog>
  )
}

/** The `mcp.toggle` command, registered while the caller lives. */
export function useMcpCommand() {
  const command = useCommand()
  const dialog = useDialog()
  const language = useLanguage()
  const t = (key: string) => language.t(key) ?? key
  command.register(() => [
    {
      id: "mcp.toggle",
      title: t("command.mcp.toggle"),
      description: t("command.mcp.toggle.description"),
      category: t("command.category.mcp"),
      keybind: "mod+;",
      slash: "mcp",
      onSelect: () => dialog.show(() => <DialogSelectMcp />),
    },
  ])
}
