// The session header's "Status" button: a dot summing up the agent server and its MCP servers,
// and a popover with the known servers, the MCP switches, the language servers and plug-ins.
import { Popover } from "@kobalte/core/popover"
import { useNavigate } from "@solidjs/router"
import { createEffect, createMemo, createResource, createSignal, For, on, onCleanup, Show } from "solid-js"
import { createStore, reconcile } from "solid-js/store"
import { useLanguage } from "../../context/language"
import { usePlatform } from "../../context/platform"
import { useServer } from "../../context/server"
import { normalizeServerUrl, serverDisplayName } from "../../context/server-store"
import { useSync } from "../../context/directory-sync"
import { Switch } from "../../ui/controls"
import { useDialog } from "../../ui/dialog-stack"
import { Icon } from "../../ui/icon"
import { DialogSelectServer } from "../server-dialog/dialog-select-server"
import { checkHealth, displayOrder, pollHealth, serverItems, type ServerHealth } from "../server-dialog/server-health"
import { countedLabel, lspDot, mcpDot, overallDot, serverDot, sortedMcp, connectedCount, type Dot } from "./status-logic"
import { useMcp } from "./use-mcp"

const DOT_COLOR: Record<Dot, string> = {
  green: "var(--icon-success-base)",
  red: "var(--icon-critical-base)",
  grey: "var(--border-weak-base)",
  amber: "var(--icon-warning-base)",
  none: "transparent",
}

export function StatusDot(props: { dot: Dot }) {
  return (
    <span
      data-slot="status-dot"
      data-dot={props.dot}
      style={{
        display: "inline-block",
        width: "8px",
        height: "8px",
        "border-radius": "9999px",
        "flex-shrink": 0,
        background: DOT_COLOR[props.dot],
        border: props.dot === "none" ? "1px solid var(--border-weak-base)" : undefined,
      }}
    />
  )
}

type Tab = "servers" | "mcp" | "lsp" | "plugins"

export function StatusPopover() {
  const server = useServer()
  const platform = usePlatform()
  const sync = useSync()
  const dialog = useDialog()
  const navigate = useNavigate()
  const language = useLanguage()
  const t = (key: string, params?: Record<string, string | number>) => language.t(key, params) ?? key
  const { mcp, busy, toggle } = useMcp()

  const [health, setHealth] = createStore<Record<string, ServerHealth | undefined>>({})
  const items = createMemo(() => serverItems(server.url(), server.list()))
  const poll = pollHealth({
    urls: items,
    check: (url) => checkHealth(url, platform.fetch),
    apply: (status) => setHealth(reconcile(status)),
  })
  onCleanup(() => poll.stop())
  createEffect(on(() => items().join("\n"), () => void poll.refresh(), { defer: true }))

  const [defaultUrl, { refetch: rereadDefault }] = createResource(async () =>
    normalizeServerUrl((await platform.getDefaultServerUrl().catch(() => null)) ?? undefined) ?? null,
  )

  const [open, setOpen] = createSignal(false)
  const [tab, setTab] = createSignal<Tab>("servers")
  const dot = () => overallDot(server.healthy(), mcp())
  const lsp = () => (Array.isArray(sync.data.lsp) ? (sync.data.lsp as { id?: string; name?: string; status?: string }[]) : [])
  const plugins = () => {
    const list = (sync.data.config as { plugin?: unknown } | undefined)?.plugin
    return Array.isArray(list) ? list.map(String) : []
  }
  const ordered = () => displayOrder(items(), server.url(), health)

  const choose = (url: string) => {
    if (health[url]?.healthy === false) return
    setOpen(false)
    if (url !== server.url()) {
      server.setActive(url)
      navigate("/")
    }
  }
  const manage = () => {
    setOpen(false)
    dialog.show(() => <DialogSelectServer />, () => void rereadDefault())
  }

  const tabs: { id: Tab; label: () => string }[] = [
    { id: "servers", label: () => countedLabel(items().length, t("status.popover.tab.servers")) },
    { id: "mcp", label: () => countedLabel(connectedCount(mcp()), t("status.popover.tab.mcp")) },
    { id: "lsp", label: () => countedLabel(lsp().length, t("status.popover.tab.lsp")) },
    { id: "plugins", label: () => countedLabel(plugins().length, t("status.popover.tab.plugins")) },
  ]

  return (
    <Popover open={open()} onOpenChange={setOpen} placement="bottom-end" gutter={4}>
      <Popover.Trigger
        data-action="status-popover"
        data-dot={dot()}
        aria-label={t("status.popover.trigger")}
        class="flex items-center gap-1.5 rounded px-2 py-1 text-12-medium hover:bg-surface-raised-base-hover"
      >
        <StatusDot dot={dot()} />
        <span>{t("status.popover.trigger")}</span>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          data-component="status-popover"
          aria-label={t("status.popover.ariaLabel")}
          class="z-50 flex flex-col gap-2 rounded-md border border-border-weak-base bg-background-base p-2 shadow-md"
          style={{ width: "360px", "max-width": "calc(100vw - 40px)" }}
        >
          <div role="tablist" class="flex gap-1">
            <For each={tabs}>
              {(entry) => (
                <button
                  type="button"
                  role="tab"
                  data-tab={entry.id}
                  aria-selected={tab() === entry.id}
                  class="rounded px-2 py-1 text-12-medium text-text-weak aria-selected:bg-surface-raised-strong aria-selected:text-text-strong"
                  onClick={() => setTab(entry.id)}
                >
                  {entry.label()}
                </button>
              )}
            </For>
          </div>
          <Show when={tab() === "servers"}>
            <ul data-slot="status-servers" class="flex flex-col">
              <For each={ordered()}>
                {(url) => {
                  const h = () => health[url]
                  return (
                    <li
                      data-slot="status-server"
                      data-url={url}
                      data-dot={serverDot(h())}
                      aria-disabled={h()?.healthy === false}
                      class="flex items-center gap-2 rounded px-2 py-1 aria-disabled:opacity-50"
                      title={`${serverDisplayName(url)}${h()?.version ? ` ${h()!.version}` : ""}`}
                      onClick={() => choose(url)}
                    >
                      <StatusDot dot={serverDot(h())} />
                      <span class="truncate">{serverDisplayName(url)}</span>
                      <Show when={h()?.version}>
                        <span class="text-text-weak">{h()!.version}</span>
                      </Show>
                      <Show when={defaultUrl() === url}>
                        <span data-slot="status-default" class="rounded border px-1 text-11-regular">
                          {t("common.default")}
                        </span>
                      </Show>
                      <Show when={url === server.url()}>
                        <Icon name="check" class="ml-auto" />
                      </Show>
                    </li>
                  )
                }}
              </For>
            </ul>
            <button type="button" data-action="manage-servers" class="rounded px-2 py-1 text-left" onClick={manage}>
              {t("status.popover.action.manageServers")}
            </button>
          </Show>
          <Show when={tab() === "mcp"}>
            <Show when={sortedMcp(mcp()).length > 0} fallback={<p>{t("dialog.mcp.empty")}</p>}>
              <ul data-slot="status-mcp" class="flex flex-col">
                <For each={sortedMcp(mcp())}>
                  {({ name, entry }) => (
                    <li
                      data-slot="status-mcp-row"
                      data-name={name}
                      aria-disabled={busy() === name}
                      class="flex items-center gap-2 px-2 py-1"
                      onClick={() => void toggle(name)}
                    >
                      <StatusDot dot={mcpDot(entry.status)} />
                      <span class="truncate">{name}</span>
                      <span class="ml-auto" onClick={(e) => e.stopPropagation()}>
                        <Switch checked={entry.status === "connected"} disabled={busy() === name} label={name} onChange={() => void toggle(name)} />
                      </span>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
          </Show>
          <Show when={tab() === "lsp"}>
            <Show when={lsp().length > 0} fallback={<p>{t("dialog.lsp.empty")}</p>}>
              <ul class="flex flex-col">
                <For each={lsp()}>
                  {(item) => (
                    <li class="flex items-center gap-2 px-2 py-1">
                      <StatusDot dot={lspDot(item.status ?? "")} />
                      <span>{item.name || item.id}</span>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
          </Show>
          <Show when={tab() === "plugins"}>
            <Show
              when={plugins().length > 0}
              fallback={
                <p>
                  {(() => {
                    const [before, ...after] = t("dialog.plugins.empty").split("zentil.json")
                    return after.length ? (
                      <>
                        {before}
                        <code>zentil.json</code>
                        {after.join("zentil.json")}
                      </>
                    ) : (
                      before
                    )
                  })()}
                </p>
              }
            >
              <ul class="flex flex-col">
                <For each={plugins()}>
                  {(name) => (
                    <li class="flex items-center gap-2 px-2 py-1">
                      <StatusDot dot="green" />
                      <span>{name}</span>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
          </Show>
        </Popover.Content>
      </Popover.Portal>
    </Popover>
  )
}
