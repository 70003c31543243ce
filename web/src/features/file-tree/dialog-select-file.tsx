// The file finder and command palette: commands of the registry and the project's files,
// opened with mod+p; a chosen file opens in a tab of the route.
import { createEffect, createMemo, createResource, createSignal, onCleanup, Show } from "solid-js"
import { useCommand, type CommandOption } from "../../context/command"
import { useLanguage } from "../../context/language"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { FileIcon } from "../../ui/file-icon"
import { List } from "../../ui/list"
import { emptyFileList, emptyPaletteCommands, paletteCommands, recentFiles, type PaletteItem } from "./palette"

export interface DialogSelectFileProps {
  mode?: "files"
  /** The route's tab list, for recent files. */
  tabs: () => { all: string[]; active?: string }
  /** Files of the project root (listing it first when needed). */
  rootFiles: () => Promise<string[]>
  searchFiles: (query: string) => Promise<string[]>
  onOpenFile: (path: string) => void
}

export function DialogSelectFile(props: DialogSelectFileProps) {
  const command = useCommand()
  const dialog = useDialog()
  const language = useLanguage()
  const t = (key: string) => language.t(key) ?? key
  const [query, setQuery] = createSignal("")
  const filesMode = props.mode === "files"

  const toCommand = (c: CommandOption): PaletteItem => ({
    id: `command:${c.id}`,
    kind: "command",
    title: c.title,
    description: c.description,
    keybind: c.keybind ? command.formatKeybind(c.keybind) : undefined,
    category: t("palette.group.commands"),
    command: c,
  })
  // every matching command, then the files, whichever matched best
  const groupRank = (item: PaletteItem | undefined) => (item?.kind === "command" ? 0 : 1)
  const toFile = (path: string): PaletteItem => ({ id: `file:${path}`, kind: "file", title: path, category: t("palette.group.files"), path })

  const commands = createMemo(() => (filesMode ? [] : paletteCommands(command.options())))
  const [found] = createResource(query, async (q) => {
    if (!q) return []
    try {
      return await props.searchFiles(q)
    } catch {
      return []
    }
  })
  const [rootFiles] = createResource(() => (filesMode ? props.rootFiles().catch(() => [] as string[]) : Promise.resolve([] as string[])))

  const items = createMemo<PaletteItem[]>(() => {
    const recent = recentFiles(props.tabs())
    if (!query()) {
      if (filesMode) return emptyFileList(recent, rootFiles() ?? []).map(toFile)
      return [...emptyPaletteCommands(commands(), command.frequentCommands()).map(toCommand), ...recent.map(toFile)]
    }
    const files = (found() ?? []).map(toFile)
    return filesMode ? files : [...commands().map(toCommand), ...files]
  })

  // a command's highlight hook, undone when the highlight moves on or the dialog closes unchosen
  let cleanup: (() => void) | undefined
  let chosen = false
  const highlight = (item: PaletteItem) => {
    cleanup?.()
    cleanup = undefined
    const hook = (item.command as { onHighlight?: () => (() => void) | void } | undefined)?.onHighlight
    if (hook) cleanup = hook() ?? undefined
  }
  onCleanup(() => {
    if (!chosen) cleanup?.()
  })

  const choose = (item: PaletteItem) => {
    chosen = true
    dialog.close()
    if (item.kind === "command" && item.command) command.trigger(item.command.id, "palette")
    else if (item.path) props.onOpenFile(item.path)
  }

  let input: HTMLInputElement | undefined
  createEffect(() => queueMicrotask(() => input?.focus()))

  return (
    <Dialog class="max-h-[480px]" fit>
      <div data-component="dialog-select-file" data-mode={filesMode ? "files" : "palette"} class="flex min-h-0 flex-col gap-2">
        <input
          ref={input}
          autofocus
          data-slot="palette-search"
          class="w-full rounded border border-[var(--border-base)] bg-transparent px-2 py-1"
          placeholder={filesMode ? t("session.header.searchFiles") : t("palette.search.placeholder")}
          value={query()}
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (["ArrowDown", "ArrowUp", "Enter"].includes(e.key)) {
              const list = e.currentTarget.parentElement?.querySelector('[data-component="list"]')
              list?.dispatchEvent(new KeyboardEvent("keydown", { key: e.key, bubbles: true }))
              e.preventDefault()
            }
          }}
        />
        <List<PaletteItem>
          class="min-h-0 overflow-auto"
          items={items()}
          key={(i) => i.id}
          filterKeys={query() ? ["title", "description", "category"] : undefined}
          search={filesMode ? "" : query()}
          groupBy={(i) => i.category}
          sortGroupsBy={(a, b) => groupRank(a.items[0]) - groupRank(b.items[0])}
          loading={found.loading && !items().length}
          loadingMessage={t("common.loading")}
          emptyMessage={t("palette.empty")}
          onMove={highlight}
          onSelect={choose}
        >
          {(item) => (
            <Show
              when={item.kind === "file"}
              fallback={
                <div data-slot="palette-command" class="flex items-center gap-2 px-2 py-1">
                  <span>{item.title}</span>
                  <span class="truncate text-[var(--text-weak)]">{item.description}</span>
                  <span class="ml-auto text-[var(--text-weak)]">{item.keybind}</span>
                </div>
              }
            >
              <div data-slot="palette-file" class="flex items-center gap-2 px-2 py-1">
                <FileIcon path={item.path!} class="size-4" />
                <span class="truncate text-[var(--text-weak)]">{item.path!.includes("/") ? item.path!.slice(0, item.path!.lastIndexOf("/") + 1) : ""}</span>
                <span>{item.path!.split("/").pop()}</span>
              </div>
            </Show>
          )}
        </List>
      </div>
    </Dialog>
  )
}
