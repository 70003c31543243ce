// A project's avatar: its icon image, or the first letter of its name on its colour.
import { Show } from "solid-js"
import { getAvatarColors } from "../../context/layout"
import type { LocalProject } from "../../context/layout-state"
import { lastSegment } from "./workspaces"

const NO_IMAGE_ID = "4b0ea68d7af9a6031a7ffda7ad66e0cb83315750"

export function projectName(project: Pick<LocalProject, "name" | "worktree">): string {
  return project.name || lastSegment(project.worktree)
}

export function ProjectIcon(props: { project: LocalProject; notify?: "error" | "unseen"; size?: number; class?: string }) {
  const image = () => (props.project.id === NO_IMAGE_ID ? undefined : props.project.icon?.override || undefined)
  const colors = () => getAvatarColors(props.project.icon?.color)
  const letter = () => (Array.from(projectName(props.project))[0] ?? "?").toUpperCase()
  const size = () => `${props.size ?? 28}px`
  return (
    <span
      data-component="project-icon"
      class={`relative inline-flex shrink-0 items-center justify-center overflow-hidden rounded-md text-13-medium ${props.class ?? ""}`}
      style={{ width: size(), height: size(), background: image() ? undefined : `var(${colors().background})`, color: `var(${colors().foreground})` }}
    >
      <Show when={image()} fallback={letter()}>
        {(src) => <img src={src()} alt="" class="h-full w-full object-cover" />}
      </Show>
      <Show when={props.notify}>
        <span
          data-slot="project-notify"
          data-kind={props.notify}
          class="absolute right-0 top-0 h-2 w-2 rounded-full"
          style={{ background: props.notify === "error" ? "var(--icon-critical-base)" : "var(--icon-info-active, var(--text-interactive-base))" }}
        />
      </Show>
    </span>
  )
}
