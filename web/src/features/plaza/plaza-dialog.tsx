// The Skills Plaza dialog: browse and search the catalogue, install skills into the agent server
// (a batch only after its contents were shown), and submit a skill folder of one's own.
import { createSignal, For, onCleanup, onMount, Show } from "solid-js"
import { isDesktop } from "../../bridge/ipc"
import { readDir, readTextFile } from "../../bridge/fs"
import { useGlobalSDK } from "../../context/global-sdk"
import { useLanguage } from "../../context/language"
import { usePlatform } from "../../context/platform"
import { Button } from "../../ui/button"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { showToast } from "../../ui/toast"
import { storedToken, storedUserName, vendorFetch, vendorServiceUrls } from "../profile/vendor"
import { buildFilter, SkillsPlazaClient, type PlazaFilter, type SkillRecord } from "./client"
import { batchToastText, installBatch, installOne, refreshCommands, type SkillTarget } from "./install"
import { assembleSkillContent, browserFolderFiles, checkSubmission, parseFrontmatter, type FolderFile } from "./submit"
import "./plaza.css"

export const SEARCH_DEBOUNCE_MS = 300

export type PlazaDeps = { client: SkillsPlazaClient; target: SkillTarget; desktop: boolean }

function useDefaultDeps(): PlazaDeps {
  const sdk = useGlobalSDK()
  const client = new SkillsPlazaClient(vendorServiceUrls().skills, vendorFetch(), () => storedToken())
  return {
    client,
    desktop: isDesktop(),
    target: {
      create: (skill) => sdk.client.app.skillCreate(skill),
      commands: async () => ((await sdk.client.command.list()) as { data?: unknown }).data as { name: string; source?: string }[],
      counted: (id) => client.incrementDownloads(id),
      log: console,
    },
  }
}

export function DialogSkillsPlaza(props: { deps?: PlazaDeps }) {
  const deps = props.deps ?? useDefaultDeps()
  const { t } = useLanguage()
  const dialog = useDialog()
  const [tab, setTab] = createSignal<"browse" | "submit">("browse")
  return (
    <Dialog title={<span>★ {t("skillsPlaza.title")}</span>} class="plaza-dialog">
      <div class="plaza-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab() === "browse"} onClick={() => setTab("browse")}>
          {t("skillsPlaza.tab.browse")}
        </button>
        <button type="button" role="tab" aria-selected={tab() === "submit"} onClick={() => setTab("submit")}>
          {t("skillsPlaza.tab.submit")}
        </button>
      </div>
      <div class="plaza-body">
        <Show when={tab() === "browse"} fallback={<SubmitTab deps={deps} onDone={() => dialog.close()} />}>
          <BrowseTab deps={deps} />
        </Show>
      </div>
    </Dialog>
  )
}

function BrowseTab(props: { deps: PlazaDeps }) {
  const { t } = useLanguage()
  const [query, setQuery] = createSignal("")
  const [filter, setFilter] = createSignal<PlazaFilter>("all")
  const [skills, setSkills] = createSignal<SkillRecord[]>([])
  const [loading, setLoading] = createSignal(true)
  const [error, setError] = createSignal("")
  const [selected, setSelected] = createSignal<Set<string>>(new Set())
  const [batch, setBatch] = createSignal<{ done: number; total: number } | null>(null)
  const [review, setReview] = createSignal<SkillRecord[] | null>(null)
  let searchTimer: ReturnType<typeof setTimeout> | undefined
  let generation = 0
  onCleanup(() => clearTimeout(searchTimer))

  const load = async () => {
    const mine = ++generation
    setLoading(true)
    setError("")
    try {
      const list = await props.deps.client.list({ filter: buildFilter(query(), filter()), sort: "-downloads", perPage: 50 })
      if (mine === generation) setSkills(list.items)
    } catch (e) {
      if (mine === generation) setError((e instanceof Error && e.message) || "Failed to load skills")
    } finally {
      if (mine === generation) setLoading(false)
    }
  }
  onMount(() => void load())

  const onSearch = (text: string) => {
    setQuery(text)
    clearTimeout(searchTimer)
    searchTimer = setTimeout(() => void load(), SEARCH_DEBOUNCE_MS)
  }
  const chooseFilter = (next: PlazaFilter) => {
    setFilter(next)
    setSelected(new Set<string>())
    void load()
  }
  const toggle = (id: string) =>
    setSelected((current) => {
      const next = new Set(current)
      if (!next.delete(id)) next.add(id)
      return next
    })

  const installSingle = async (skill: SkillRecord) => {
    const outcome = await installOne(props.deps.target, skill)
    if (outcome === "installed") {
      showToast({ variant: "success", title: t("skillsPlaza.install.success") })
      await refreshCommands(props.deps.target)
    } else if (outcome === "exists") showToast({ title: t("skillsPlaza.install.exists") })
    else showToast({ variant: "error", title: t("skillsPlaza.install.error") })
  }

  // Skills become instructions of the agent, so a batch is installed only after its contents were shown.
  const askBatch = (ids: Set<string>) => {
    const chosen = skills().filter((s) => ids.has(s.id))
    if (chosen.length > 0) setReview(chosen)
  }
  const runBatch = async () => {
    const chosen = review()
    setReview(null)
    if (!chosen || chosen.length === 0) return
    const result = await installBatch(props.deps.target, chosen, (done, total) => setBatch({ done, total }))
    setBatch(null)
    setSelected(new Set<string>())
    const text = batchToastText(result.installed, result.existing)
    if (text) showToast({ variant: "success", title: text })
  }

  return (
    <div class="plaza-browse">
      <input
        data-slot="plaza-search"
        class="plaza-input"
        placeholder={t("skillsPlaza.search.placeholder")}
        value={query()}
        onInput={(e) => onSearch(e.currentTarget.value)}
      />
      <div class="plaza-chips">
        <For each={[["all", "全部"], ["official", "官方"], ["community", "社区"]] as const}>
          {([key, label]) => (
            <button type="button" data-chip={key} aria-pressed={filter() === key} onClick={() => chooseFilter(key)}>
              {label}
            </button>
          )}
        </For>
        <span class="flex-1" />
        <Show when={!batch()}>
          <Show when={filter() === "official" && skills().length > 0}>
            <button type="button" data-action="install-all" onClick={() => askBatch(new Set(skills().map((s) => s.id)))}>全部安装</button>
          </Show>
          <Show when={skills().length > 0}>
            <button type="button" onClick={() => setSelected(new Set(skills().map((s) => s.id)))}>全选</button>
            <button type="button" onClick={() => setSelected(new Set<string>())}>取消全选</button>
          </Show>
        </Show>
      </div>

      <Show when={batch()}>
        {(b) => (
          <div data-slot="plaza-progress" class="plaza-progress">
            安装中... {b().done} / {b().total}
          </div>
        )}
      </Show>

      <Show when={review()}>
        {(list) => (
          <div data-slot="plaza-review" class="plaza-review">
            <p class="font-medium">安装前请查看这些 Skill 的内容（Skill 会成为 AI 的指令）：</p>
            <For each={list()}>
              {(skill) => (
                <details open={list().length === 1}>
                  <summary>{skill.name}</summary>
                  <pre data-slot="plaza-review-content">{skill.content}</pre>
                </details>
              )}
            </For>
            <div class="flex justify-end gap-2">
              <Button variant="ghost" onClick={() => setReview(null)}>取消</Button>
              <Button variant="primary" data-action="confirm-install" onClick={() => void runBatch()}>
                确认安装 {list().length} 个 Skill
              </Button>
            </div>
          </div>
        )}
      </Show>

      <Show when={error()}>
        <div data-slot="plaza-error" class="plaza-error">{error()}</div>
      </Show>
      <Show when={!loading()} fallback={<p class="plaza-muted">加载中...</p>}>
        <Show when={skills().length > 0} fallback={<Show when={!error()}><p class="plaza-muted">暂无 Skill</p></Show>}>
          <ul class="plaza-list">
            <For each={skills()}>
              {(skill) => (
                <li data-slot="plaza-card" class="plaza-card">
                  <input type="checkbox" aria-label={skill.name} checked={selected().has(skill.id)} onChange={() => toggle(skill.id)} />
                  <div class="min-w-0 flex-1">
                    <div class="flex items-baseline gap-2">
                      <span class="font-medium" data-slot="plaza-name">{skill.name}</span>
                      <span class="plaza-muted">@{skill.submitter}</span>
                    </div>
                    <p class="plaza-description">{skill.description}</p>
                    <Show when={skill.scenario}>
                      <p class="plaza-muted">{skill.scenario}</p>
                    </Show>
                    <span class="plaza-muted">↓ {skill.downloads}</span>
                  </div>
                  <Button data-action="plaza-install" disabled={!!batch()} onClick={() => void installSingle(skill)}>
                    {t("skillsPlaza.card.install")}
                  </Button>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </Show>

      <Show when={selected().size > 0}>
        <div data-slot="plaza-selection" class="plaza-selection">
          <span>已选择 {selected().size} 个 Skill</span>
          <Button variant="primary" disabled={!!batch()} onClick={() => askBatch(selected())}>批量安装</Button>
        </div>
      </Show>
    </div>
  )
}

async function desktopFolder(path: string): Promise<{ folder: string; files: FolderFile[] }> {
  const entries = await readDir(path)
  const join = (name: string) => (path.endsWith("/") || path.endsWith("\\") ? path + name : `${path}/${name}`)
  return {
    folder: path.split(/[\\/]/).filter(Boolean).pop() ?? path,
    files: entries.filter((e) => e.isFile).map((e) => ({ name: e.name, text: () => readTextFile(join(e.name)) })),
  }
}

function SubmitTab(props: { deps: PlazaDeps; onDone: () => void }) {
  const { t } = useLanguage()
  const platform = usePlatform()
  const [title, setTitle] = createSignal("")
  const [description, setDescription] = createSignal("")
  const [scenario, setScenario] = createSignal("")
  const [content, setContent] = createSignal("")
  const [folder, setFolder] = createSignal("")
  const [error, setError] = createSignal("")
  const [busy, setBusy] = createSignal(false)
  let upload: HTMLInputElement | undefined

  const take = async (chosen: { folder: string; files: FolderFile[] }) => {
    const text = await assembleSkillContent(chosen.files)
    const front = parseFrontmatter(text)
    if (front.name && !title()) setTitle(front.name)
    if (front.description) setDescription(front.description)
    setContent(text)
    setFolder(chosen.folder)
    setError("")
  }
  const chooseDesktop = async () => {
    const picked = await platform.openDirectoryPickerDialog({ title: "选择 Skill 文件夹" })
    const path = Array.isArray(picked) ? picked[0] : picked
    if (!path) return
    try {
      await take(await desktopFolder(path))
    } catch (e) {
      setError(e instanceof Error && e.message.startsWith("文件夹") ? e.message : "读取文件失败: " + (e instanceof Error ? e.message : String(e)))
    }
  }
  const chooseBrowser = async (list: FileList | null) => {
    if (!list || list.length === 0) return
    try {
      await take(browserFolderFiles(list))
    } catch (e) {
      setError(e instanceof Error && e.message.startsWith("文件夹") ? e.message : "读取文件失败，请重试")
    }
  }
  const submit = async () => {
    const problem = checkSubmission(title(), content(), description())
    if (problem) return setError(problem)
    setBusy(true)
    setError("")
    try {
      await props.deps.client.create({
        name: title().trim(),
        description: description().trim(),
        scenario: scenario().trim(),
        content: content(),
        submitter: storedUserName() || "anonymous",
        tags: [],
      })
      showToast({ variant: "success", title: t("skillsPlaza.submit.success") })
      props.onDone()
    } catch (e) {
      setError((e instanceof Error && e.message) || t("skillsPlaza.submit.error") || "")
    } finally {
      setBusy(false)
    }
  }

  return (
    <form class="plaza-submit" onSubmit={(e) => (e.preventDefault(), void submit())}>
      <label>标题<input class="plaza-input" data-slot="plaza-title" placeholder="my-skill" value={title()} onInput={(e) => setTitle(e.currentTarget.value)} /></label>
      <label>简介<input class="plaza-input" placeholder="简要描述这个 Skill 的功能" value={description()} onInput={(e) => setDescription(e.currentTarget.value)} /></label>
      <label>使用场景 (选填)<input class="plaza-input" placeholder="描述这个 Skill 适合在什么场景下使用" value={scenario()} onInput={(e) => setScenario(e.currentTarget.value)} /></label>
      <div>
        <span>Skill 文件夹 (包含 SKILL.md，最大 5MB)</span>
        <button type="button" class="plaza-folder" onClick={() => (props.deps.desktop ? void chooseDesktop() : upload?.click())}>
          <Show when={folder()} fallback={<><span>点击选择 Skill 文件夹</span><span class="plaza-muted">文件夹内需包含 SKILL.md</span></>}>
            <span data-slot="plaza-folder-name">{folder()}/</span>
            <span class="plaza-muted">点击重新选择</span>
          </Show>
        </button>
        <input ref={upload} type="file" hidden data-slot="plaza-upload" {...{ webkitdirectory: "" }} multiple onChange={(e) => void chooseBrowser(e.currentTarget.files)} />
      </div>
      <Show when={error()}>
        <p data-slot="plaza-submit-error" class="plaza-error">{error()}</p>
      </Show>
      <div class="flex justify-end gap-2">
        <Button type="button" variant="ghost" onClick={props.onDone}>{t("common.cancel")}</Button>
        <Button type="submit" variant="primary" disabled={busy()}>{busy() ? "提交中..." : t("skillsPlaza.submit.button")}</Button>
      </div>
    </form>
  )
}
