// Home: the projects open on the active server, and opening a folder by its path.
import { A, useNavigate } from "@solidjs/router"
import { createSignal, For, Show } from "solid-js"
import { useLanguage } from "../../context/language"
import { useServer } from "../../context/server"
import { Button } from "../../ui/button"
import { directoryPath } from "../../context/routes-directory"

export function HomeRoute() {
  const server = useServer()
  const navigate = useNavigate()
  const { t } = useLanguage()
  const [path, setPath] = createSignal("")

  const open = (event: SubmitEvent) => {
    event.preventDefault()
    const directory = path().trim()
    if (!directory) return
    server.projects.open(directory)
    navigate(directoryPath(directory))
  }

  return (
    <section data-component="home" class="flex flex-col gap-4 p-6">
      <h2 class="text-14-medium">{t("home.recentProjects")}</h2>
      <Show
        when={server.projects.list().length > 0}
        fallback={
          <div data-slot="home-empty">
            <p class="text-14-medium">{t("home.empty.title")}</p>
            <p class="opacity-70">{t("home.empty.description")}</p>
          </div>
        }
      >
        <ul data-slot="home-projects" class="flex flex-col gap-1">
          <For each={server.projects.list()}>
            {(project) => (
              <li>
                <A href={directoryPath(project.worktree)} data-worktree={project.worktree}>
                  {project.worktree}
                </A>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <form data-slot="home-open" class="flex gap-2" onSubmit={open}>
        <input
          data-component="input"
          name="directory"
          class="flex-1"
          aria-label={t("command.project.open") ?? ""}
          placeholder="/home/you/project"
          value={path()}
          onInput={(event) => setPath(event.currentTarget.value)}
        />
        <Button type="submit" variant="primary" disabled={!path().trim()}>
          {t("command.project.open")}
        </Button>
      </form>
    </section>
  )
}
