// The session page's terminals: the panel on wide windows while it is open, the commands that
// toggle it and add a terminal, and the title bar's toggle and status buttons.
import { createEffect, createMemo, createSignal, on, onCleanup, Show } from "solid-js"
import { useCommand } from "../../context/command"
import { useLanguage } from "../../context/language"
import { useLayout } from "../../context/layout"
import { viewKey } from "../../context/routes-directory"
import { useSDK } from "../../context/sdk"
import { useServer } from "../../context/server"
import { useSettings } from "../../context/settings"
import { IconButton } from "../../ui/button"
import { TooltipKeybind } from "../../ui/controls"
import { TitlebarMount } from "../titlebar"
import { StatusPopover } from "../status/status-popover"
import { useMcpCommand } from "../status/dialog-select-mcp"
import { focusTerminal, TerminalPanel } from "./terminal-panel"
import { createTerminalSession, terminalTarget, type TerminalSession } from "./terminal-store"
import { TerminalView } from "./terminal-view"

const WIDE = 768
const CACHE_LIMIT = 20
const TOGGLE_KEYBIND = "ctrl+`"
const NEW_KEYBIND = "ctrl+alt+t"

// One terminal store per project directory, least recently used first; they outlive the page
// so that leaving and re-entering a session keeps the list and the saved screens.
const stores = new Map<string, TerminalSession>()

function terminalsOf(server: string, directory: string, client: () => ReturnType<ReturnType<typeof useSDK>["client"]>) {
  const key = `${server}\n${directory}\n__workspace__`
  let store = stores.get(key)
  if (store) stores.delete(key)
  else {
    const segment = directory.replace(/[\\/]+$/, "")
    store = createTerminalSession({
      target: terminalTarget(directory, segment),
      api: {
        create: async (input) => (await client().pty.create({ title: input.title, directory })).data,
        update: (input) => client().pty.update({ ...input, directory }),
        remove: (input) => client().pty.remove({ ...input, directory }),
      },
    })
  }
  stores.set(key, store)
  while (stores.size > CACHE_LIMIT) {
    const [oldest, dropped] = stores.entries().next().value as [string, TerminalSession]
    stores.delete(oldest)
    dropped.dispose()
  }
  return store
}

export function SessionTerminal(props: { sessionID?: string }) {
  const sdk = useSDK()
  const layout = useLayout()
  const command = useCommand()
  const settings = useSettings()
  const language = useLanguage()
  const t = (key: string, params?: Record<string, string | number>) => language.t(key, params) ?? key
  useMcpCommand()

  const terminals = createMemo(() => terminalsOf(sdk.url, sdk.directory(), sdk.client))
  const view = createMemo(() => layout.view(viewKey(sdk.directory(), props.sessionID)))
  const opened = () => view().terminal.opened()

  const [width, setWidth] = createSignal(typeof window === "undefined" ? WIDE : window.innerWidth)
  const onWindowResize = () => setWidth(window.innerWidth)
  window.addEventListener("resize", onWindowResize)
  onCleanup(() => window.removeEventListener("resize", onWindowResize))
  const shown = () => width() >= WIDE && opened()

  // Shells that end on the server leave the list.
  createEffect(() => {
    const store = terminals()
    const stop = sdk.event.on("pty.exited", (payload) => {
      const id = payload.properties?.id
      if (typeof id === "string") store.exited(id)
    })
    onCleanup(stop)
  })

  // An empty list gets its first terminal once per opening of the panel.
  let armed = true
  createEffect(() => {
    if (!opened()) {
      armed = true
      return
    }
    const store = terminals()
    if (store.ready() && store.all().length === 0 && armed) {
      armed = false
      void store.new()
    }
  })
  // The last terminal closed while the panel is open closes the panel.
  createEffect(
    on(
      () => terminals().all().length,
      (count, before) => {
        if (opened() && (before ?? 0) > 0 && count === 0) {
          armed = true
          view().terminal.close()
        }
      },
    ),
  )
  createEffect(
    on(
      () => terminals().active(),
      (id) => {
        if (id && shown()) queueMicrotask(() => focusTerminal(id))
      },
      { defer: true },
    ),
  )

  const newTerminal = () => {
    if (terminals().all().length > 0) void terminals().new()
    view().terminal.open()
  }

  command.register(() => [
    {
      id: "terminal.toggle",
      title: t("command.terminal.toggle"),
      category: t("command.category.view"),
      keybind: TOGGLE_KEYBIND,
      slash: "terminal",
      onSelect: () => view().terminal.toggle(),
    },
    {
      id: "terminal.new",
      title: t("command.terminal.new"),
      description: t("command.terminal.new.description"),
      category: t("command.category.terminal"),
      keybind: NEW_KEYBIND,
      onSelect: newTerminal,
    },
  ])

  // The password belongs to the server the shell started; a server the user added never sees it.
  const server = useServer()
  const password = () =>
    server.isDefault() ? (window as { __AGENTRY__?: { serverPassword?: string } }).__AGENTRY__?.serverPassword : undefined

  return (
    <>
      <TitlebarMount zone="right">
        <div data-slot="session-header-tools" class="flex items-center gap-1">
          <StatusPopover />
          <TooltipKeybind title={t("command.terminal.toggle")} keybind={command.keybind("terminal.toggle")}>
            <IconButton
              icon="layout-bottom"
              variant="ghost"
              data-action="terminal-toggle"
              aria-label={t("command.terminal.toggle")}
              aria-controls="terminal-panel"
              aria-expanded={opened()}
              onClick={() => view().terminal.toggle()}
            />
          </TooltipKeybind>
        </div>
      </TitlebarMount>
      <Show when={shown()}>
        <TerminalPanel
          height={layout.terminal.height()}
          onResize={(h) => layout.terminal.resize(h)}
          onCollapse={() => view().terminal.close()}
          ready={terminals().ready()}
          active={terminals().active()}
          records={terminals().all()}
          onTabOpen={(id) => terminals().open(id)}
          onNew={() => void terminals().new()}
          onUpdate={(fields) => terminals().update(fields)}
          onMove={(id, index) => terminals().move(id, index)}
          onTabClose={(id) => {
            const count = terminals().all().length
            terminals().close(id)
            if (count === 1) view().terminal.close()
          }}
          newKeybind={command.keybind("terminal.new")}
          t={t}
          view={(record) => (
            <Show when={record.id} keyed>
              {(id) => (
                <TerminalView
                  record={record}
                  server={sdk.url}
                  directory={sdk.directory()}
                  password={password()}
                  font={settings.appearance.font()}
                  t={t}
                  resize={(size) => sdk.client().pty.update({ ptyID: id, size, directory: sdk.directory() })}
                  onConnectError={() => void terminals().clone(id)}
                  onCleanup={(saved) => terminals().update(saved)}
                />
              )}
            </Show>
          )}
        />
      </Show>
    </>
  )
}
