// The session page's tab strip on narrow screens: the session, or the review of its changes.
export type NarrowTab = "session" | "changes"

export function NarrowSessionTabs(props: {
  tab: NarrowTab
  onSelect: (tab: NarrowTab) => void
  diffCount: number
  t: (key: string, params?: Record<string, string>) => string | undefined
}) {
  const label = (key: string, params?: Record<string, string>) => props.t(key, params) ?? key
  const tab = (value: NarrowTab, text: () => string) => (
    <button
      type="button"
      role="tab"
      data-tab={value}
      aria-selected={props.tab === value}
      class="flex-1 rounded-md px-3 py-1 text-13-medium text-text-weak aria-selected:bg-[var(--surface-raised-base)] aria-selected:text-text-strong"
      onClick={() => props.onSelect(value)}
    >
      {text()}
    </button>
  )
  return (
    <div data-component="session-narrow-tabs" role="tablist" class="flex shrink-0 gap-1 px-3 py-1">
      {tab("session", () => label("session.tab.session"))}
      {tab("changes", () =>
        props.diffCount > 0 ? label("session.review.filesChanged", { count: String(props.diffCount) }) : label("session.review.change.other"),
      )}
    </div>
  )
}
