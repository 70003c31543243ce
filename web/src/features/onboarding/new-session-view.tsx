// The view of a project without an open session: the welcome, the working folder with a way to
// switch it, and four suggestion prompts (a demo project, whose folder's path contains
// "ZentilDemo", offers the demo's own). A suggestion only fills the composer; nothing is sent.
import { For, Show } from "solid-js"
import { useLanguage } from "../../context/language"
import { displayPath } from "../project/directory-path"
import "./onboarding.css"

export function suggestionKeys(directory: string): string[] {
  const prefix = directory.includes("ZentilDemo") ? "demo.suggestion." : "prompt.suggestion."
  return [1, 2, 3, 4].map((n) => prefix + n)
}

export function NewSessionView(props: {
  directory: string
  /** The user's home folder, shown as "~"; unknown until the server has answered. */
  home?: string
  onSwitchDirectory: () => void
  onSuggestion: (text: string) => void
}) {
  const { t } = useLanguage()
  const texts = () => suggestionKeys(props.directory).map((key) => t(key) ?? "").filter((text) => text !== "")
  return (
    <div data-component="new-session-view" class="new-session">
      <div class="new-session-welcome">
        <div class="new-session-brand">Zentil</div>
        <div class="onboarding-brand-small">ZENTIL</div>
        <p class="new-session-tagline">你的全能智能研究伙伴，只为让你专注创新</p>
        <p class="new-session-tagline-en">Handling Everything, Unleashing Innovation.</p>
      </div>
      <div data-slot="new-session-directory" class="new-session-card">
        <div class="flex items-center gap-3">
          <div class="flex min-w-0 flex-1 flex-col">
            <span class="text-12-regular opacity-60">当前工作目录</span>
            <span data-slot="new-session-path" class="truncate text-14-medium" title={props.directory} dir="auto">
              {displayPath(props.directory, props.home)}
            </span>
          </div>
          <button type="button" data-action="new-session-switch-directory" class="new-session-switch" onClick={() => props.onSwitchDirectory()}>
            切换目录
          </button>
        </div>
        <p class="text-12-regular opacity-60">点击左上角项目名也可切换目录</p>
      </div>
      <Show when={texts().length > 0}>
        <div class="new-session-suggestions">
          <For each={texts()}>
            {(text) => (
              <button type="button" data-slot="suggestion" onClick={() => props.onSuggestion(text)}>
                {text}
              </button>
            )}
          </For>
        </div>
      </Show>
    </div>
  )
}
