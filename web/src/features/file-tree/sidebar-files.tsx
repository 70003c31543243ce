// The project's files in the sidebar slot of the session page: all files, and with changes in
// the session a second tab restricted to the changed files; mod+p opens the palette.
import { createEffect, createMemo, createSignal, on, onCleanup, onMount, Show } from "solid-js"
import { Portal } from "solid-js/web"
import type { FileNode } from "../../client/types"
import { useCommand } from "../../context/command"
import { useSync } from "../../context/directory-sync"
import { useLanguage } from "../../context/language"
import { useLayout } from "../../context/layout"
import { viewKey } from "../../context/routes-directory"
import { useSDK } from "../../context/sdk"
import { useDialog } from "../../ui/dialog-stack"
import { showToast } from "../../ui/toast"
import { desktopFileSize, openBehindSizeGuard } from "../files/file-tabs"
import { DialogSelectFile } from "./dialog-select-file"
import { provideFileFinder } from "../files/file-finder"
import { FileTree } from "./file-tree"
import { changeKinds, createFileTree, normalizePath } from "./tree-store"

export const SLOT_ID = "sidebar-file-tree-slot"

export function SidebarFiles(props: { directory: string; sessionID?: string; onFocusDiff?: (file: string) => void; focusedDiff?: string }) {
  const sdk = useSDK()
  const sync = useSync()
  const layout = useLayout()
  const command = useCommand()
  const dialog = useDialog()
  const language = useLanguage()
  const t = (key: string, params?: Record<string, unknown>) => language.t(key, params as never) ?? key
  // The tabs of the shown route: the page stays mounted while the route moves between sessions.
  const tabs = () => layout.tabs(viewKey(props.directory, props.sessionID))

  const tree = createFileTree({
    project: () => props.directory,
    list: async (path) => ((await sdk.client().file.list({ path })).data ?? []) as FileNode[],
    onError: (message) => showToast({ variant: "error", title: t("toast.file.listFailed.title"), description: message }),
  })
  onCleanup(sdk.event.on("file.watcher.updated", (payload) => tree.onWatcher(payload.properties)))
  onCleanup(tree.startPolling())
  createEffect(on(() => props.directory, () => tree.reset(), { defer: true }))

  const diffs = createMemo(() => (props.sessionID ? sync.data.session_diff[props.sessionID] : undefined) as { file: string; additions?: number; deletions?: number }[] | undefined)
  const changed = createMemo(() => (diffs() ?? []).map((d) => normalizePath(d.file, props.directory)))
  const kinds = createMemo(() => changeKinds((diffs() ?? []).map((d) => ({ ...d, file: normalizePath(d.file, props.directory) }))))

  const openFile = (path: string) =>
    openBehindSizeGuard(props.directory, path, desktopFileSize, () => {
      tabs().open(`file://${path}`)
      layout.fileTree.setTab("all")
    })

  const [slot, setSlot] = createSignal<HTMLElement | null>(null)
  const findSlot = () => setSlot(document.getElementById(SLOT_ID))
  onMount(findSlot)
  createEffect(() => {
    layout.sidebar.opened()
    queueMicrotask(findSlot)
  })

  const openPalette = (mode?: "files") =>
    dialog.show(() => (
      <DialogSelectFile
        mode={mode}
        tabs={() => tabs().tabs()}
        rootFiles={async () => {
          await tree.list("")
          return tree.children("").filter((n) => n.type === "file").map((n) => n.path)
        }}
        searchFiles={async (query) => {
          const reply = await sdk.client().find.files({ query, dirs: "false", limit: 50 })
          return ((reply.data ?? []) as string[]).map((p) => normalizePath(p, props.directory))
        }}
        onOpenFile={(path) => {
          openFile(path)
          layout.fileTree.open()
        }}
      />
    ))
  onCleanup(provideFileFinder(openPalette))
  command.register(() => [
    {
      id: "file.open",
      title: t("command.file.open"),
      description: t("command.file.open.description"),
      category: t("command.category.file"),
      keybind: "mod+p",
      slash: "open",
      onSelect: () => openPalette(),
    },
  ])

  const hasChanges = () => (diffs()?.length ?? 0) > 0
  const tab = () => (hasChanges() ? layout.fileTree.tab() : "all")

  return (
    <Show when={slot()}>
      {(mount) => (
        <Portal mount={mount()}>
          <div data-component="sidebar-files" class="flex h-full min-h-0 flex-col">
            <Show
              when={hasChanges()}
              fallback={<div data-slot="files-header" class="px-3 py-1 text-12-medium">{t("session.files.all")}</div>}
            >
              <div data-slot="files-tabs" role="tablist" class="flex gap-1 px-2 py-1">
                <button type="button" role="tab" data-tab="all" aria-selected={tab() === "all"} class="rounded-full px-2 text-12-medium aria-selected:bg-[var(--surface-raised-base)]" onClick={() => layout.fileTree.setTab("all")}>
                  {t("session.files.all")}
                </button>
                <button type="button" role="tab" data-tab="changes" aria-selected={tab() === "changes"} class="rounded-full px-2 text-12-medium aria-selected:bg-[var(--surface-raised-base)]" onClick={() => layout.fileTree.setTab("changes")}>
                  {`${diffs()?.length ?? 0} ${t(diffs()?.length === 1 ? "session.review.change.one" : "session.review.change.other")}`}
                </button>
              </div>
            </Show>
            <div class="min-h-0 flex-1 overflow-auto">
              <Show
                when={tab() === "changes"}
                fallback={
                  <FileTree tree={tree} root={props.directory} tooltip={false} modified={changed()} kinds={kinds()} onFileClick={(node) => openFile(node.path)} />
                }
              >
                <FileTree
                  tree={tree}
                  root={props.directory}
                  allowed={changed()}
                  kinds={kinds()}
                  modified={changed()}
                  draggable={false}
                  active={props.focusedDiff}
                  onFileClick={(node) => props.onFocusDiff?.(node.path)}
                />
              </Show>
            </div>
          </div>
        </Portal>
      )}
    </Show>
  )
}
