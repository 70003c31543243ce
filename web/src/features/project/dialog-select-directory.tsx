// Finding a folder on the agent server's machine by typing a path or a name.
import { createResource, createSignal, For, Show } from "solid-js"
import { useGlobalSync } from "../../context/global-sync"
import { useLanguage } from "../../context/language"
import { useDialog } from "../../ui/dialog-stack"
import { Dialog } from "../../ui/dialog"
import { FileIcon } from "../../ui/file-icon"
import { displayPath, normalizePath, searchFolders, type Folder } from "./directory-path"

export function DialogSelectDirectory(props: {
  title?: string
  multiple?: boolean
  onSelect: (result: string | string[]) => void
}) {
  const globalSync = useGlobalSync()
  const dialog = useDialog()
  const { t } = useLanguage()
  const [text, setText] = createSignal("")
  const [active, setActive] = createSignal(0)
  const home = () => globalSync.data.path.home || undefined
  const base = () => globalSync.data.path.directory || undefined

  const listings = new Map<string, Promise<Folder[]>>()
  const list = (directory: string): Promise<Folder[]> => {
    const key = normalizePath(directory)
    let held = listings.get(key)
    if (!held) {
      held = globalSync
        .sdkFor(key)
        .file.list({ path: "" })
        .then((reply) =>
          ((reply.data ?? []) as { name: string; absolute: string; type: string }[])
            .filter((e) => e.type === "directory")
            .map((e) => ({ name: e.name, absolute: normalizePath(e.absolute) })),
        )
        .catch(() => [])
      listings.set(key, held)
    }
    return held
  }
  const find = async (dir: string, query: string) =>
    ((await globalSync.sdkFor(dir).find.files({ query, type: "directory", limit: 50 })).data ?? []) as string[]

  const [results] = createResource(text, (input) => searchFolders(input, { home: home(), directory: base(), list, find }), { initialValue: [] })

  const choose = (path: string) => {
    dialog.close()
    props.onSelect(props.multiple ? [path] : path)
  }

  const onKey = (event: KeyboardEvent) => {
    const items = results.latest ?? []
    if (event.key === "ArrowDown") setActive((i) => Math.min(items.length - 1, i + 1))
    else if (event.key === "ArrowUp") setActive((i) => Math.max(0, i - 1))
    else if (event.key === "Enter" && items[active()]) choose(items[active()])
    else return
    event.preventDefault()
  }

  const split = (path: string) => {
    const shown = displayPath(path, home())
    const at = shown.lastIndexOf("/")
    return at < 0 ? { parent: "", name: shown } : { parent: shown.slice(0, at + 1), name: shown.slice(at + 1) }
  }

  return (
    <Dialog title={props.title ?? t("command.project.open")}>
      <div data-component="select-directory" class="flex flex-col gap-2">
        <input
          data-component="input"
          data-slot="directory-search"
          autofocus
          placeholder={t("dialog.directory.search.placeholder") ?? ""}
          value={text()}
          onInput={(e) => {
            setText(e.currentTarget.value)
            setActive(0)
          }}
          onKeyDown={onKey}
        />
        <Show when={!results.loading || (results.latest ?? []).length > 0} fallback={<p data-slot="directory-loading">{t("common.loading")}</p>}>
          <Show when={(results.latest ?? []).length > 0} fallback={<p data-slot="directory-empty">{t("dialog.directory.empty")}</p>}>
            <ul data-slot="directory-results" class="flex max-h-80 flex-col overflow-auto">
              <For each={results.latest}>
                {(path, index) => (
                  <li>
                    <button
                      type="button"
                      data-slot="directory-row"
                      data-path={path}
                      data-active={index() === active() ? "" : undefined}
                      class="flex w-full items-center gap-2 rounded px-2 py-1 text-left"
                      onMouseEnter={() => setActive(index())}
                      onClick={() => choose(path)}
                    >
                      <FileIcon node={{ path, type: "directory" }} />
                      <span class="truncate">
                        <span data-slot="directory-parent">{split(path).parent}</span>
                        <span data-slot="directory-name">{split(path).name}</span>
                      </span>
                    </button>
                  </li>
                )}
              </For>
            </ul>
          </Show>
        </Show>
      </div>
    </Dialog>
  )
}
