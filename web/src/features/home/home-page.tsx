// The page at "/": the product's greeting, the server in use, recent projects and opening a folder.
import { useNavigate } from "@solidjs/router"
import { DateTime } from "luxon"
import { For, Show } from "solid-js"
import type { Project } from "../../client/types"
import { useCommand } from "../../context/command"
import { useGlobalSync } from "../../context/global-sync"
import { useLanguage } from "../../context/language"
import { useLayout } from "../../context/layout"
import { usePlatform } from "../../context/platform"
import { directoryPath } from "../../context/routes-directory"
import { useServer } from "../../context/server"
import { LOCALE_TAGS } from "../../i18n/locales"
import { Button } from "../../ui/button"
import { useDialog } from "../../ui/dialog-stack"
import { Icon } from "../../ui/icon"
import { displayPath } from "../project/directory-path"
import { DialogSelectDirectory } from "../project/dialog-select-directory"
import "./home.css"

export const RECENT_LIMIT = 5

const touched = (p: Project) => p.time?.updated ?? p.time?.created ?? 0

/** The most recently updated projects, newest first. */
export function recentProjects(projects: readonly Project[], limit = RECENT_LIMIT): Project[] {
  return [...projects].sort((a, b) => touched(b) - touched(a)).slice(0, limit)
}

export function HomePage() {
  const globalSync = useGlobalSync()
  const layout = useLayout()
  const server = useServer()
  const platform = usePlatform()
  const command = useCommand()
  const dialog = useDialog()
  const navigate = useNavigate()
  const language = useLanguage()
  const { t } = language

  const openProject = (directory: string) => {
    layout.projects.open(directory)
    server.projects.touch(directory)
    navigate(directoryPath(directory))
  }
  const openAll = (result: string | string[] | null | undefined) => {
    if (!result) return
    for (const dir of Array.isArray(result) ? result : [result]) openProject(dir)
  }
  const chooseProject = async () => {
    if (platform.openDirectoryPickerDialog && server.isLocal()) {
      return openAll(await platform.openDirectoryPickerDialog({ title: t("command.project.open"), multiple: true }).catch(() => null))
    }
    dialog.show(() => <DialogSelectDirectory multiple onSelect={openAll} />)
  }

  const relative = (millis: number) =>
    millis ? (DateTime.fromMillis(millis).setLocale(LOCALE_TAGS[language.locale()]).toRelative() ?? "") : ""
  const health = () => (server.healthy() === undefined ? "unknown" : server.healthy() ? "healthy" : "unhealthy")

  return (
    <section data-component="home" class="home">
      <header class="home-heading">
        <h1 data-slot="home-title">智能工作台</h1>
        <p data-slot="home-latin">ZENTIL</p>
        <p data-slot="home-tagline">你的全能智能研究伙伴，只为让你专注创新</p>
        <p data-slot="home-tagline-en">
          <em>Handling Everything, Unleashing Innovation.</em>
        </p>
      </header>
      <button type="button" data-slot="home-server" data-health={health()} class="home-server" onClick={() => command.trigger("server.switch")}>
        <span class="home-dot" />
        {server.name()}
      </button>
      <Show
        when={globalSync.data.project.length > 0}
        fallback={
          <div data-slot="home-empty" class="home-empty">
            <Icon name="folder" size="large" />
            <p class="text-14-medium">{t("home.empty.title")}</p>
            <p class="opacity-70">{t("home.empty.description")}</p>
            <Button variant="primary" icon="folder" data-action="home-open-project" onClick={() => void chooseProject()}>
              {t("command.project.open")}
            </Button>
          </div>
        }
      >
        <div class="home-recent">
          <div class="flex items-center justify-between">
            <h2 class="text-14-medium">{t("home.recentProjects")}</h2>
            <Button variant="ghost" icon="folder" data-action="home-open-project" onClick={() => void chooseProject()}>
              {t("command.project.open")}
            </Button>
          </div>
          <ul data-slot="home-projects" class="flex flex-col gap-1">
            <For each={recentProjects(globalSync.data.project)}>
              {(project) => (
                <li>
                  <button type="button" data-slot="home-project" data-worktree={project.worktree} class="home-project" onClick={() => openProject(project.worktree)}>
                    <span class="truncate" dir="auto">{displayPath(project.worktree, globalSync.data.path.home)}</span>
                    <span class="shrink-0 opacity-60">{relative(touched(project))}</span>
                  </button>
                </li>
              )}
            </For>
          </ul>
        </div>
      </Show>
    </section>
  )
}
