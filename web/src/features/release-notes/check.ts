import { parseChangelog, sliceHighlights, type Highlight } from "./changelog"

// Once per page load: after an update, fetch the changelog and show what is new since the
// version the user last saw. Every failure is silent; a failed fetch repeats at the next start.

export const SHOW_DELAY_MS = 500

export interface ReleaseNotesDeps {
  /** The running version. */
  version: string
  /** The stored last-seen version. */
  last: () => string | undefined
  store: (version: string) => void
  enabled: () => boolean
  changelogUrl: string
  fetch: (url: string, init: RequestInit) => Promise<Response>
  /** Notes the pending notice's versions. */
  notice: (from: string, to: string) => void
  show: (highlights: Highlight[]) => void
  signal: AbortSignal
}

export async function runReleaseNotesCheck(deps: ReleaseNotesDeps): Promise<void> {
  const last = deps.last()
  const markSeen = () => deps.store(deps.version)
  if (!last) {
    markSeen() // a first installation shows nothing
    return
  }
  if (last === deps.version) return
  deps.notice(last, deps.version)
  if (!deps.enabled()) {
    markSeen()
    return
  }
  if (!deps.changelogUrl) return

  let document: unknown
  try {
    const response = await deps.fetch(deps.changelogUrl, { headers: { Accept: "application/json" }, signal: deps.signal })
    if (!response.ok) return
    document = await response.json()
  } catch {
    return
  }
  const releases = parseChangelog(document)
  if (releases.length === 0 || deps.signal.aborted) return
  const highlights = sliceHighlights(releases, deps.version, last)
  if (highlights.length === 0) {
    markSeen()
    return
  }
  await new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, SHOW_DELAY_MS)
    deps.signal.addEventListener("abort", () => {
      clearTimeout(timer)
      resolve()
    })
  })
  if (deps.signal.aborted) return
  markSeen()
  deps.show(highlights)
}
