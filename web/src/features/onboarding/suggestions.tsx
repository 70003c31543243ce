// The new-session view's suggestion prompts; a demo project (its folder's path contains
// "ZentilDemo") offers the demo's own.
import { For, Show } from "solid-js"
import { useLanguage } from "../../context/language"
import { useSDK } from "../../context/sdk"
import { promptStores } from "../prompt/prompt-store"

export function suggestionKeys(directory: string): string[] {
  const prefix = directory.includes("ZentilDemo") ? "demo.suggestion." : "prompt.suggestion."
  return [1, 2, 3, 4].map((n) => prefix + n)
}

export function NewSessionSuggestions() {
  const sdk = useSDK()
  const { t } = useLanguage()
  const texts = () => suggestionKeys(sdk.directory()).map((key) => t(key) ?? "").filter((text) => text !== "")
  const use = (text: string) => promptStores().get(sdk.directory(), undefined).set([{ type: "text", content: text, start: 0, end: text.length }], text.length)
  return (
    <div data-component="new-session-view" class="flex flex-col items-center gap-3 p-6">
      <div class="text-2xl font-light tracking-wide">Zentil</div>
      <div class="text-xs opacity-60">{sdk.directory()}</div>
      <Show when={texts().length > 0}>
        <div class="grid w-full max-w-xl grid-cols-2 gap-2">
          <For each={texts()}>
            {(text) => (
              <button type="button" data-slot="suggestion" class="rounded-lg border border-[rgba(127,127,127,0.25)] px-3 py-2 text-left text-sm" onClick={() => use(text)}>
                {text}
              </button>
            )}
          </For>
        </div>
      </Show>
    </div>
  )
}
