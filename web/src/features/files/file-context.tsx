// The `File` context of a project route: the file store over the agent server of the route's
// directory, the view state of the current session, and the watcher's reloads.
import { createEffect, createMemo, on, onCleanup } from "solid-js"
import { useLanguage } from "../../context/language"
import { usePlatform } from "../../context/platform"
import { checksum } from "../../context/persist"
import { useSDK } from "../../context/sdk"
import { showToast } from "../../ui/toast"
import { createSimpleContext } from "../../ui/simple-context"
import { createFileStore } from "./file-store"
import { normalizePath, pathFromTab, tabFor } from "./paths"
import { createViewSession, ViewSessionCache, type LineRange } from "./view-state"

const viewSessions = new ViewSessionCache((directory, sessionID) => createViewSession(directory, sessionID))

function createFile(props: { sessionID?: string }) {
  const sdk = useSDK()
  const platform = usePlatform()
  const { t } = useLanguage()
  // contents come by the web view's own fetch where there is one of the shell's
  const readOptions = platform.readFetch ? { fetch: platform.readFetch } : undefined
  const store = createFileStore({
    directory: () => sdk.directory(),
    read: async (path) => (await sdk.client().file.read({ path }, readOptions)).data!,
    find: async (query, dirs) => (await sdk.client().find.files({ query, dirs: dirs ? "true" : "false", limit: 50 })).data ?? [],
    tooLarge: (sizes) => t("toast.file.tooLarge.description", sizes),
    onLoadFailed: (message) => showToast({ title: t("toast.file.loadFailed.title"), description: message, variant: "error" }),
  })

  createEffect(on(() => sdk.directory(), () => store.reset(), { defer: true }))
  const stop = sdk.event.on("file.watcher.updated", (event) => {
    const file = event.properties?.file
    if (typeof file === "string") store.onWatcherUpdated(file)
  })
  onCleanup(stop)

  const view = createMemo(() => viewSessions.get(sdk.directory(), props.sessionID))
  const n = (path: string) => normalizePath(path, sdk.directory())
  return {
    ready: () => view().ready(),
    normalize: n,
    tab: (path: string) => tabFor(path, sdk.directory()),
    pathFromTab: (tab: string) => pathFromTab(tab, sdk.directory()),
    get: store.get,
    load: store.load,
    /** A file whose last tab closed: its text and its highlighted rows go. */
    release: (path: string) => {
      const text = store.release(path)
      const key = text ? checksum(text) : undefined
      if (key) void import("../viewers/pool").then((pool) => pool.forgetHighlighted(key))
    },
    scrollTop: (path: string) => view().scrollTop(n(path)),
    scrollLeft: (path: string) => view().scrollLeft(n(path)),
    selectedLines: (path: string) => view().selectedLines(n(path)),
    setScrollTop: (path: string, value: number) => view().setScrollTop(n(path), value),
    setScrollLeft: (path: string, value: number) => view().setScrollLeft(n(path), value),
    setSelectedLines: (path: string, range: LineRange | null) => view().setSelectedLines(n(path), range),
    searchFiles: store.searchFiles,
    searchFilesAndDirectories: store.searchFilesAndDirectories,
  }
}

export type FileContext = ReturnType<typeof createFile>

export const { provider: FileProvider, use: useFile } = createSimpleContext({ name: "File", gate: false, init: createFile })
