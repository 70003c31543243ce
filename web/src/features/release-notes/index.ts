export { HighlightsProvider, useHighlights, CHANGELOG_URL, HIGHLIGHTS_KEY } from "./highlights"
export { DialogReleaseNotes } from "./dialog-release-notes"
export { runReleaseNotesCheck, SHOW_DELAY_MS } from "./check"
export {
  MAX_HIGHLIGHTS,
  normalizeVersion,
  parseChangelog,
  parseHighlight,
  parseMedia,
  parseRelease,
  sliceHighlights,
  type Highlight,
  type Media,
  type Release,
} from "./changelog"
