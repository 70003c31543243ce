import { createSignal, For, Match, onCleanup, onMount, Show, Switch } from "solid-js"
import { useSettings } from "../../context/settings"
import { Button } from "../../ui/button"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import type { Highlight } from "./changelog"

// What is new since the last version the user saw. The texts are fixed English.

export function DialogReleaseNotes(props: { highlights: Highlight[] }) {
  const dialog = useDialog()
  const settings = useSettings()
  const [index, setIndex] = createSignal(0)
  const count = () => props.highlights.length
  const current = () => props.highlights[Math.min(index(), count() - 1)]
  const last = () => index() >= count() - 1
  const go = (next: number) => setIndex(Math.max(0, Math.min(count() - 1, next)))

  onMount(() => {
    const onKey = (event: KeyboardEvent) => {
      if (count() < 2) return
      if (event.key === "ArrowLeft") go(index() - 1)
      else if (event.key === "ArrowRight") go(index() + 1)
    }
    window.addEventListener("keydown", onKey)
    onCleanup(() => window.removeEventListener("keydown", onKey))
  })

  return (
    <Dialog size="large" fit class="w-[min(calc(100vw-40px),720px)]! h-[min(calc(100vh-40px),400px)]!">
      <div data-component="dialog-release-notes" class="flex h-full">
        <div class="flex w-1/2 flex-col gap-3 p-6">
          <h2 data-slot="highlight-title" class="text-16-semibold">
            {current()?.title}
          </h2>
          <p data-slot="highlight-description" class="flex-1 text-14-regular">
            {current()?.description}
          </p>
          <div class="flex items-center gap-2">
            <Show
              when={last()}
              fallback={
                <Button variant="secondary" data-action="next" onClick={() => go(index() + 1)}>
                  Next
                </Button>
              }
            >
              <Button variant="primary" data-action="done" autofocus onClick={() => dialog.close()}>
                Get started
              </Button>
            </Show>
            <Button
              variant="ghost"
              size="small"
              data-action="never"
              onClick={() => {
                settings.general.setReleaseNotes(false)
                dialog.close()
              }}
            >
              Don't show these in the future
            </Button>
          </div>
          <Show when={count() > 1}>
            <div data-slot="pages" class="flex gap-1">
              <For each={props.highlights}>
                {(_, i) => (
                  <button
                    type="button"
                    data-slot="page"
                    data-current={i() === index() ? "" : undefined}
                    aria-label={`${i() + 1} / ${count()}`}
                    class="h-1.5 rounded-full bg-border-base"
                    classList={{ "w-6": i() === index(), "w-1.5": i() !== index() }}
                    onClick={() => go(i())}
                  />
                )}
              </For>
            </div>
          </Show>
        </div>
        <div data-slot="media" class="w-1/2">
          <Switch>
            <Match when={current()?.media?.type === "video" && current()?.media}>
              {(media) => <video src={media().src} autoplay muted loop playsinline class="h-full w-full object-cover" />}
            </Match>
            <Match when={current()?.media}>
              {(media) => <img src={media().src} alt={media().alt || current()?.title || "Release preview"} class="h-full w-full object-cover" />}
            </Match>
          </Switch>
        </div>
      </div>
    </Dialog>
  )
}
