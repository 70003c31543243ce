// The session page's right-hand panel on wide screens (file tree open, preview open): the review
// of the session's changes while the tree shows "changes", else the tabbed file viewer (context
// tab and file tabs). The session column beside it keeps the layout's width and can be resized.
// On narrow screens two tabs switch the session column and the review instead.
import { createEffect, createMemo, createSignal, Match, onCleanup, Show, Switch, type JSX } from "solid-js"
import { createStore } from "solid-js/store"
import { readFile as readLocalFile, stat } from "../../bridge/fs"
import { isDesktop } from "../../bridge/ipc"
import { useCommand } from "../../context/command"
import { useSync } from "../../context/directory-sync"
import { useGlobalSDK } from "../../context/global-sdk"
import { useLanguage } from "../../context/language"
import { useLayout } from "../../context/layout"
import { usePlatform } from "../../context/platform"
import { viewKey as routeViewKey } from "../../context/routes-directory"
import { useSDK } from "../../context/sdk"
import { createSimpleContext } from "../../ui/simple-context"
import { showToast } from "../../ui/toast"
import { createWideScreen } from "../../ui/wide-screen"
import { DrawioPreview } from "../diagram/drawio"
import { FilePreview } from "../previews/file-preview"
import { warmPageHighlighter } from "../viewers/pool"
import { PreviewEnvProvider, usePreviewEnv, type PreviewEnv } from "../previews/preview-env"
import { readFileBytes } from "../previews/read-bytes"
import { promptStores } from "../prompt/prompt-store"
import { keyForItem } from "../prompt/request"
import { FileProvider, useFile } from "./file-context"
import { openFileFinder } from "./file-finder"
import { createFileTabs, desktopFileSize, TabBar, type FileTabs } from "./file-tabs"
import { normalizePath } from "./paths"
import { NarrowSessionTabs, type NarrowTab } from "./narrow-tabs"
import { buildHandoffFiles, CONTEXT_TAB, handoff, isFileTab } from "./tabs"

export const MIN_SESSION_WIDTH = 350
/** The side panel's least usable width; below it plus the session's, the panel gives way. */
export const MIN_PANEL_WIDTH = 320

const { provider: FileTabsProvider, useOptional: useOptionalFileTabs } = createSimpleContext({
  name: "FileTabs",
  gate: false,
  init: (props: { value: FileTabs }) => props.value,
})
/** The file tabs of the session page, for the file tree and the file dialog. */
export const useFileTabs = useOptionalFileTabs

function tryUse<T>(use: () => T): T | undefined {
  try {
    return use()
  } catch {
    return undefined
  }
}

function createPreviewEnv(t: (key: string) => string): PreviewEnv {
  const sdk = useSDK()
  const global = useGlobalSDK()
  const platform = usePlatform()
  const desktop = isDesktop()
  const [revisions, setRevisions] = createStore<Record<string, number>>({})
  const stop = sdk.event.on("file.watcher.updated", (event) => {
    const file = event.properties?.file
    if (typeof file !== "string") return
    const path = normalizePath(file, sdk.directory())
    if (path) setRevisions(path, (n) => (n ?? 0) + 1)
  })
  onCleanup(stop)
  const absolute = (path: string) => (sdk.directory() ? `${sdk.directory()}/${path}` : path)
  const revealKey = platform.os === "macos" ? "common.revealInFinder" : platform.os === "windows" ? "common.revealInExplorer" : "common.revealInFileManager"
  return {
    directory: () => sdk.directory(),
    readBytes: (path) =>
      readFileBytes(path, sdk.directory(), global.fetch ?? fetch, global.url, desktop ? { readLocal: readLocalFile } : {}),
    modifiedAt: desktop ? async (path) => (await stat(absolute(path))).mtime ?? undefined : undefined,
    revision: (path) => revisions[path] ?? 0,
    t,
    revealLabel: desktop ? t(revealKey) : undefined,
    reveal: desktop ? (path) => void platform.revealInDir(absolute(path)) : undefined,
  }
}

function Placeholder(props: { text: string; slot: string }) {
  return (
    <div data-slot={props.slot} class="flex h-full items-center justify-center p-6 text-14-regular text-text-weak">
      {props.text}
    </div>
  )
}

export interface SidePanelProps {
  /** None on a new session's page: its tabs are the project's. */
  sessionID?: string
  /** The review of the session's changes, shown while the file tree is on "changes". */
  review?: JSX.Element
  /** The session context view, shown by the context tab. */
  context?: JSX.Element
  /** The context tab's label. */
  contextLabel?: JSX.Element
  children: JSX.Element
}

/** The session column and, on wide screens, the side panel beside it. */
export function SessionSidePanel(props: SidePanelProps) {
  return (
    <FileProvider sessionID={props.sessionID}>
      <SplitView {...props} />
    </FileProvider>
  )
}

function SplitView(props: SidePanelProps) {
  const layout = useLayout()
  const sdk = useSDK()
  const file = useFile()
  const { t: translate } = useLanguage()
  const t = (key: string) => translate(key) ?? key
  const command = tryUse(useCommand)
  const wide = createWideScreen()
  const sync = useSync()
  const viewKey = () => routeViewKey(sdk.directory(), props.sessionID)
  const tabList = createMemo(() => layout.tabs(viewKey()))
  const tabs = createFileTabs({
    tabs: tabList,
    file,
    directory: () => sdk.directory(),
    sizeOf: desktopFileSize,
    treeTab: layout.fileTree.tab,
    setTreeTab: layout.fileTree.setTab,
    t,
  })
  const env = createPreviewEnv(t)
  // The row's own width (window less sidebar, at the page's zoom) decides whether both fit.
  const [rowWidth, setRowWidth] = createSignal(Number.POSITIVE_INFINITY)
  const observeRow = (el: HTMLElement) => {
    if (typeof ResizeObserver === "undefined") return
    const observer = new ResizeObserver(() => setRowWidth(el.getBoundingClientRect().width || Number.POSITIVE_INFINITY))
    observer.observe(el)
    onCleanup(() => observer.disconnect())
  }
  const roomy = () => rowWidth() >= MIN_SESSION_WIDTH + MIN_PANEL_WIDTH
  const showPanel = () => wide() && roomy() && layout.fileTree.opened() && layout.fileTree.previewOpened()
  // Narrow screens: "Session" and the changes as two tabs over the same space. The session column
  // stays laid out (hidden) under the changes, so the timeline keeps its place and state.
  const [narrowTab, setNarrowTab] = createSignal<NarrowTab>("session")
  const narrowTabs = () => !wide() && props.sessionID !== undefined && props.review !== undefined
  const narrowChanges = () => narrowTabs() && narrowTab() === "changes"
  const diffCount = () => {
    const id = props.sessionID
    if (!id) return 0
    const files = (sync.data.session.find((s) => s.id === id)?.summary as { files?: unknown } | undefined)?.files
    return Math.max(typeof files === "number" ? files : 0, sync.data.session_diff[id]?.length ?? 0)
  }

  createEffect(() => {
    if (!file.ready()) return
    handoff.files = buildHandoffFiles(tabList().all(), file.pathFromTab, file.selectedLines)
  })

  // The file tree panel and the selected lines of the shown file tab.
  const selection = () => {
    const tab = tabs.displayed()
    const path = isFileTab(tab) ? file.pathFromTab(tab) : undefined
    const lines = path ? file.selectedLines(path) : undefined
    return path ? { path, lines: lines ?? undefined } : undefined
  }
  command?.register(() => {
    const shown = selection()
    return [
      {
        id: "review.toggle",
        title: t("command.review.toggle"),
        category: t("command.category.view"),
        keybind: "mod+shift+r",
        onSelect: () => layout.fileTree.toggle(),
      },
      {
        id: "context.addSelection",
        title: t("command.context.addSelection"),
        description: t("command.context.addSelection.description"),
        category: t("command.category.context"),
        keybind: "mod+shift+l",
        disabled: !shown?.lines,
        onSelect: () => {
          const current = selection()
          if (!current) return
          if (!current.lines) {
            showToast({ title: t("toast.context.noLineSelection.title"), description: t("toast.context.noLineSelection.description") })
            return
          }
          const startLine = Math.min(current.lines.start, current.lines.end)
          const endLine = Math.max(current.lines.start, current.lines.end)
          const item = { type: "file" as const, path: current.path, selection: { startLine, endLine } }
          promptStores().get(sdk.directory(), props.sessionID).context.add({ ...item, key: keyForItem(item) })
        },
      },
    ]
  })

  // Column resize: 350 px up to 75% of the window.
  const startResize = (event: PointerEvent) => {
    event.preventDefault()
    const startX = event.clientX
    const startWidth = layout.session.width()
    const move = (e: PointerEvent) => {
      const max = window.innerWidth * 0.75
      layout.session.resize(Math.round(Math.min(max, Math.max(MIN_SESSION_WIDTH, startWidth + e.clientX - startX))))
    }
    const up = () => {
      window.removeEventListener("pointermove", move)
      window.removeEventListener("pointerup", up)
    }
    window.addEventListener("pointermove", move)
    window.addEventListener("pointerup", up)
  }

  return (
    <FileTabsProvider value={tabs}>
      <PreviewEnvProvider value={env}>
        <div ref={observeRow} data-component="session-split" class="flex h-full min-h-0 w-full" classList={{ "flex-col": narrowTabs() }}>
          <Show when={narrowTabs()}>
            <NarrowSessionTabs tab={narrowTab()} onSelect={setNarrowTab} diffCount={diffCount()} t={translate} />
          </Show>
          {/* the session column gives way to the panel first, down to its own least width */}
          <div
            data-slot="session-column"
            class="relative flex min-h-0 min-w-0 flex-col"
            classList={{ "h-full": !narrowTabs(), "flex-1": narrowTabs() }}
            style={{
              width: showPanel() ? `${layout.session.width()}px` : "100%",
              "flex-shrink": 1,
              "min-width": showPanel() ? `${MIN_SESSION_WIDTH}px` : undefined,
              visibility: narrowChanges() ? "hidden" : undefined,
            }}
          >
            {props.children}
            <Show when={narrowChanges()}>
              <div data-slot="narrow-changes" role="tabpanel" class="absolute inset-0 flex min-h-0 flex-col bg-background-base" style={{ visibility: "visible" }}>
                {props.review}
              </div>
            </Show>
          </div>
          <Show when={showPanel()}>
            <div
              data-slot="session-resize"
              role="separator"
              aria-orientation="vertical"
              class="w-1 shrink-0 cursor-col-resize bg-border-weak-base"
              onPointerDown={startResize}
            />
            <aside data-component="side-panel" class="flex h-full min-h-0 flex-1 flex-col" style={{ "min-width": `${MIN_PANEL_WIDTH}px` }}>
              <Switch>
                <Match when={layout.fileTree.tab() === "changes"}>
                  {props.review ?? <Placeholder slot="review-placeholder" text={t("session.review.empty")} />}
                </Match>
                <Match when={true}>
                  <TabBar tabs={tabs} file={file} t={t} onAdd={() => openFileFinder("files") || command?.trigger("file.open", "palette")} addKeybind="mod+p" context={props.contextLabel} />
                  <TabContent tabs={tabs} viewKey={viewKey()} context={props.context} />
                </Match>
              </Switch>
            </aside>
          </Show>
        </div>
      </PreviewEnvProvider>
    </FileTabsProvider>
  )
}

function TabContent(props: { tabs: FileTabs; viewKey: string; context?: JSX.Element }) {
  const file = useFile()
  const env = usePreviewEnv()
  const readText = async (path: string) => new TextDecoder().decode(await env.readBytes(path))
  const layout = useLayout()
  const { t: translate } = useLanguage()
  const t = (key: string) => translate(key) ?? key
  const shown = () => props.tabs.displayed()
  const path = () => (isFileTab(shown()) ? file.pathFromTab(shown()) : undefined)
  let scroller: HTMLDivElement | undefined

  // The tab's scroll offset is written once per frame and restored when it shows again.
  let frame = 0
  const onScroll = () => {
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      if (scroller && isFileTab(shown())) layout.view(props.viewKey).setScroll(shown(), { x: scroller.scrollLeft, y: scroller.scrollTop })
    })
  }
  onCleanup(() => cancelAnimationFrame(frame))
  // what draws a text file's first rows is loaded while the panel waits for a file to show
  const warm = setTimeout(warmPageHighlighter, 500)
  onCleanup(() => clearTimeout(warm))
  const restore = () => {
    const saved = layout.view(props.viewKey).scroll(shown())
    if (scroller && saved) scroller.scrollTo(saved.x, saved.y)
  }
  createEffect(() => {
    shown()
    requestAnimationFrame(restore)
  })

  const onInvalidContent = (message: string) =>
    showToast({ title: t("toast.file.loadFailed.title"), description: message, variant: "error" })

  return (
    <div ref={scroller} data-slot="tab-content" class="min-h-0 flex-1 overflow-auto" onScroll={onScroll}>
      <Switch fallback={<Placeholder slot="select-to-open" text={t("session.files.selectToOpen")} />}>
        <Match when={shown() === CONTEXT_TAB}>{props.context ?? <Placeholder slot="context-placeholder" text={t("common.loading")} />}</Match>
        <Match when={path()}>
          {(p) => (
            <FilePreview
              path={p()}
              record={file.get(p())}
              onRendered={restore}
              selectedLines={file.ready() ? file.selectedLines(p()) : handoff.files[p()]}
              onLineSelectionEnd={(range) => file.setSelectedLines(p(), range)}
              onInvalidContent={onInvalidContent}
              diagram={() => <DrawioPreview path={p()} directory={env.directory()} read={readText} />}
            />
          )}
        </Match>
      </Switch>
    </div>
  )
}
