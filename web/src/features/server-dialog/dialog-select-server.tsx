// The dialog for choosing the agent server: the known servers with live health and version,
// adding, editing and deleting them, switching to a healthy one, and the saved default URL.
import { useNavigate } from "@solidjs/router"
import { createEffect, createMemo, createResource, For, on, onCleanup, Show, type JSX } from "solid-js"
import { createStore, reconcile } from "solid-js/store"
import { useCommand } from "../../context/command"
import { useLanguage } from "../../context/language"
import { usePlatform } from "../../context/platform"
import { useServer } from "../../context/server"
import { normalizeServerUrl, serverDisplayName } from "../../context/server-store"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { IconButton } from "../../ui/button"
import { DropdownMenuContent, DropdownMenuItem, DropdownMenuPortal, DropdownMenuRoot, DropdownMenuSeparator, DropdownMenuTrigger } from "../../ui/more"
import { showToast } from "../../ui/toast"
import { checkHealth, displayOrder, looksComplete, pollHealth, serverItems, type ServerHealth } from "./server-health"

type RowStatus = boolean | undefined

const dotColor = (status: RowStatus) =>
  status === undefined ? "var(--border-weak-base)" : status ? "var(--icon-success-base)" : "var(--icon-critical-base)"

function Dot(props: { status: RowStatus }) {
  return (
    <span
      data-slot="server-dot"
      data-status={props.status === undefined ? "unknown" : props.status ? "healthy" : "unhealthy"}
      style={{ display: "inline-block", width: "8px", height: "8px", "border-radius": "9999px", "flex-shrink": 0, background: dotColor(props.status) }}
    />
  )
}

function errorText(error: unknown) {
  return error instanceof Error ? error.message : String(error)
}

export interface UrlRowProps {
  value: string
  placeholder?: string
  busy: boolean
  error: string
  status: RowStatus
  onInput: (value: string) => void
  onKeyDown: (event: KeyboardEvent) => void
  onBlur: () => void
  slot: string
}

/** The input row of a new or an edited URL, with its own status dot and error line. */
function UrlRow(props: UrlRowProps) {
  return (
    <div data-slot={props.slot} class="flex flex-col gap-1 px-2 py-1">
      <div class="flex items-center gap-2">
        <Dot status={props.status} />
        <input
          ref={(el) => setTimeout(() => el.focus(), 0)}
          class="min-w-0 flex-1"
          value={props.value}
          placeholder={props.placeholder}
          readOnly={props.busy}
          onInput={(e) => props.onInput(e.currentTarget.value)}
          onKeyDown={(e) => {
            e.stopPropagation()
            props.onKeyDown(e)
          }}
          onBlur={() => props.onBlur()}
        />
      </div>
      <Show when={props.error}>
        <span data-slot="server-error" class="text-12-regular text-text-critical-base">
          {props.error}
        </span>
      </Show>
    </div>
  )
}
export const AddRow = (props: Omit<UrlRowProps, "slot">) => <UrlRow {...props} slot="server-add" />
export const EditRow = (props: Omit<UrlRowProps, "slot">) => <UrlRow {...props} slot="server-edit" />

export function DialogSelectServer() {
  const server = useServer()
  const platform = usePlatform()
  const dialog = useDialog()
  const navigate = useNavigate()
  const language = useLanguage()
  const t = (key: string) => language.t(key) ?? key
  const check = (url: string) => checkHealth(url, platform.fetch)

  const [status, setStatus] = createStore<Record<string, ServerHealth | undefined>>({})
  const [add, setAdd] = createStore({ url: "", adding: false, error: "", showForm: false, status: undefined as RowStatus })
  const [edit, setEdit] = createStore({ id: undefined as string | undefined, value: "", error: "", busy: false, status: undefined as RowStatus })
  const [search, setSearch] = createStore({ text: "" })
  let list: HTMLDivElement | undefined

  const defaultActions = () => typeof platform.getDefaultServerUrl === "function" && typeof platform.setDefaultServerUrl === "function"
  const [savedDefault, { mutate: setSavedDefault }] = createResource(async () => {
    if (!defaultActions()) return null
    try {
      return normalizeServerUrl((await platform.getDefaultServerUrl()) ?? undefined) ?? null
    } catch (error) {
      showToast({ variant: "error", title: t("common.requestFailed"), description: errorText(error) })
      return null
    }
  })

  const items = createMemo(() => serverItems(server.url(), server.list()))
  const current = () => (items().includes(server.url()) ? server.url() : items()[0])
  const poll = pollHealth({ urls: items, check, apply: (next) => setStatus(reconcile(next)) })
  onCleanup(() => poll.stop())
  createEffect(on(() => items().join("\n"), () => void poll.refresh(), { defer: true }))

  const shown = createMemo(() => {
    const q = search.text.trim().toLowerCase()
    return displayOrder(items(), current(), status).filter((u) => !q || u.toLowerCase().includes(q))
  })

  function select(url: string, addFlag = false) {
    if (!addFlag && status[url]?.healthy === false) return
    dialog.close()
    if (addFlag) server.add(url)
    else server.setActive(url)
    navigate("/")
  }

  const resetAdd = () => setAdd({ url: "", adding: false, error: "", showForm: false, status: undefined })
  const resetEdit = () => setEdit({ id: undefined, value: "", error: "", busy: false, status: undefined })

  // Each keystroke starts its own check; results land in the order they arrive.
  function previewStatus(text: string, set: (status: RowStatus) => void) {
    set(undefined)
    if (!looksComplete(text)) return
    const url = normalizeServerUrl(text)!
    void check(url).then((r) => set(r.healthy))
  }

  function handleAddChange(text: string) {
    if (add.adding) return
    setAdd({ url: text, error: "" })
    previewStatus(text, (s) => setAdd("status", s))
  }
  function handleEditChange(text: string) {
    if (edit.busy) return
    setEdit({ value: text, error: "" })
    previewStatus(text, (s) => setEdit("status", s))
  }

  async function handleAdd(text: string) {
    if (add.adding) return
    const url = normalizeServerUrl(text)
    if (!url) return resetAdd()
    setAdd({ adding: true, error: "" })
    const result = await check(url)
    setAdd("adding", false)
    if (!result.healthy) return setAdd("error", t("dialog.server.add.error"))
    resetAdd()
    select(url, true)
  }

  function replaceServer(old: string, next: string) {
    const active = server.url() === old ? next : server.url()
    server.add(next)
    server.setActive(active)
    server.remove(old)
  }

  async function handleEdit(old: string, text: string) {
    if (edit.busy) return
    const url = normalizeServerUrl(text)
    if (!url || url === old) return resetEdit()
    setEdit({ busy: true, error: "" })
    const result = await check(url)
    setEdit("busy", false)
    if (!result.healthy) return setEdit("error", t("dialog.server.add.error"))
    replaceServer(old, url)
    resetEdit()
  }

  async function setDefault(url: string | null) {
    try {
      await platform.setDefaultServerUrl(url)
      setSavedDefault(url)
    } catch (error) {
      showToast({ variant: "error", title: t("common.requestFailed"), description: errorText(error) })
    }
  }

  const row = (url: string): JSX.Element => (
    <Show
      when={edit.id !== url}
      fallback={
        <EditRow
          value={edit.value}
          busy={edit.busy}
          error={edit.error}
          status={edit.status}
          onInput={handleEditChange}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.isComposing) void handleEdit(url, edit.value)
            else if (e.key === "Escape") resetEdit()
          }}
          onBlur={() => void handleEdit(url, edit.value)}
        />
      }
    >
      <div
        role="option"
        data-slot="server-row"
        data-url={url}
        data-health={status[url] === undefined ? "unknown" : status[url]!.healthy ? "healthy" : "unhealthy"}
        class="flex items-center gap-2 px-2 py-1.5"
        style={{ opacity: status[url]?.healthy === false ? 0.5 : 1 }}
        title={`${serverDisplayName(url)}${status[url]?.version ? ` ${status[url]!.version}` : ""}`}
        onClick={() => select(url)}
      >
        <Dot status={status[url]?.healthy} />
        <span class="truncate">{serverDisplayName(url)}</span>
        <Show when={status[url]?.version}>
          <span data-slot="server-version" class="text-text-weak">
            {status[url]!.version}
          </span>
        </Show>
        <Show when={savedDefault() === url}>
          <span data-slot="server-default" class="rounded border px-1 text-11-regular">
            {t("dialog.server.status.default")}
          </span>
        </Show>
        <Show when={url === current()}>
          <span data-slot="server-current" class="text-12-regular text-text-weak">
            {t("dialog.server.current")}
          </span>
        </Show>
        <span class="ml-auto" onClick={(e) => e.stopPropagation()}>
          <DropdownMenuRoot>
            <DropdownMenuTrigger as={IconButton} icon="dot-grid" variant="ghost" data-action="server-menu" aria-label={t("dialog.server.menu.edit")} />
            <DropdownMenuPortal>
              <DropdownMenuContent>
                <DropdownMenuItem
                  data-action="server-edit"
                  onSelect={() => setEdit({ id: url, value: url, error: "", busy: false, status: status[url]?.healthy })}
                >
                  {t("dialog.server.menu.edit")}
                </DropdownMenuItem>
                <Show when={defaultActions() && savedDefault() !== url}>
                  <DropdownMenuItem data-action="server-default" onSelect={() => void setDefault(url)}>
                    {t("dialog.server.menu.default")}
                  </DropdownMenuItem>
                </Show>
                <Show when={defaultActions() && savedDefault() === url}>
                  <DropdownMenuItem data-action="server-default-remove" onSelect={() => void setDefault(null)}>
                    {t("dialog.server.menu.defaultRemove")}
                  </DropdownMenuItem>
                </Show>
                <DropdownMenuSeparator />
                <DropdownMenuItem data-action="server-delete" class="text-text-critical-base" onSelect={() => server.remove(url)}>
                  {t("dialog.server.menu.delete")}
                </DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenuPortal>
          </DropdownMenuRoot>
        </span>
      </div>
    </Show>
  )

  return (
    <Dialog title={t("dialog.server.title")}>
      <div data-component="server-dialog" class="flex flex-col gap-2">
        <input
          data-slot="server-search"
          placeholder={t("dialog.server.search.placeholder")}
          value={search.text}
          onInput={(e) => {
            setSearch("text", e.currentTarget.value)
            if (e.currentTarget.value.trim() && add.showForm && !add.adding) resetAdd()
          }}
        />
        <div ref={list} data-slot="server-list" role="listbox" class="flex flex-col divide-y divide-border-weak-base overflow-y-auto" style={{ "max-height": "300px" }}>
          <Show when={shown().length > 0 || add.showForm} fallback={<p data-slot="server-empty">{t("dialog.server.empty")}</p>}>
            <For each={shown()}>{(url) => row(url)}</For>
          </Show>
          <Show when={add.showForm}>
            <AddRow
              value={add.url}
              placeholder={t("dialog.server.add.placeholder")}
              busy={add.adding}
              error={add.error}
              status={add.status}
              onInput={handleAddChange}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.isComposing) void handleAdd(add.url)
              }}
              onBlur={() => {
                if (!add.url.trim()) resetAdd()
                else void handleAdd(add.url)
              }}
            />
          </Show>
        </div>
        <button
          type="button"
          data-action="server-add"
          class="self-start rounded px-2 py-1"
          onClick={() => {
            setAdd({ url: "", error: "", showForm: true, status: undefined })
            queueMicrotask(() => list && (list.scrollTop = list.scrollHeight))
          }}
        >
          {add.adding ? t("dialog.server.add.checking") : t("dialog.server.add.button")}
        </button>
      </div>
    </Dialog>
  )
}

/** The `server.switch` command, registered while the caller lives. */
export function useServerSwitchCommand() {
  const command = useCommand()
  const dialog = useDialog()
  const language = useLanguage()
  command.register(() => [
    {
      id: "server.switch",
      title: language.t("command.server.switch") ?? "Switch server",
      category: language.t("command.category.server"),
      onSelect: () => dialog.show(() => <DialogSelectServer />),
    },
  ])
}
