import { createComponent, createEffect, createSignal, onCleanup } from "solid-js"
import { createStore } from "solid-js/store"
import { persisted } from "../../context/persist"
import { usePlatform } from "../../context/platform"
import { useSettings } from "../../context/settings"
import { useDialog } from "../../ui/dialog-stack"
import { createSimpleContext } from "../../ui/simple-context"
import { runReleaseNotesCheck } from "./check"
import { DialogReleaseNotes } from "./dialog-release-notes"

/** The changelog address; empty (this build's default) means no release notes are fetched. */
export const CHANGELOG_URL: string =
  (import.meta as { env?: Record<string, string | undefined> }).env?.VITE_ZENTIL_CHANGELOG_URL ?? ""

export const HIGHLIGHTS_KEY = "highlights.v1"

function createHighlights(props: { changelogUrl?: string }) {
  const platform = usePlatform()
  const settings = useSettings()
  const dialog = useDialog()
  const [record, setRecord, , recordReady] = persisted(HIGHLIGHTS_KEY, createStore<{ version?: string }>({}))
  const [from, setFrom] = createSignal<string>()
  const [to, setTo] = createSignal<string>()
  const markSeen = () => setRecord("version", platform.version)

  // Once per page load, whatever happens to the settings afterwards.
  let started = false
  const abort = new AbortController()
  onCleanup(() => abort.abort())
  createEffect(() => {
    if (started || !recordReady() || !settings.ready() || !platform.version) return
    started = true
    void runReleaseNotesCheck({
      version: platform.version,
      last: () => record.version,
      store: (version) => setRecord("version", version),
      enabled: () => settings.general.releaseNotes(),
      changelogUrl: props.changelogUrl ?? CHANGELOG_URL,
      fetch: (url, init) => platform.fetch(url, init),
      notice: (previous, current) => {
        setFrom(previous)
        setTo(current)
      },
      show: (highlights) => dialog.show(() => createComponent(DialogReleaseNotes, { highlights })),
      signal: abort.signal,
    }).catch(() => {})
  })

  return {
    ready: () => recordReady(),
    from,
    to,
    last: () => record.version,
    markSeen,
  }
}

export const { provider: HighlightsProvider, use: useHighlights } = createSimpleContext({
  name: "Highlights",
  gate: false,
  init: createHighlights,
})
