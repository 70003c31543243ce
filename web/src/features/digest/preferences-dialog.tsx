// Choosing the digest's topics from the fixed list and the journals from the service's list.
import { createMemo, createSignal, For, onMount, Show } from "solid-js"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { fieldLabel, groupJournals, journalMatches, type Journal, type PreferencesClient } from "./digest"
import { ALL_TOPICS, TOPIC_CATEGORIES } from "./topics"

export function DialogResearchPreferences(props: { client: PreferencesClient; userId: string; onSaved?: () => void }) {
  const dialog = useDialog()
  const [tab, setTab] = createSignal<"topics" | "journals">("topics")
  const [topics, setTopics] = createSignal(new Set<string>())
  const [journals, setJournals] = createSignal<Journal[]>([])
  const [chosen, setChosen] = createSignal(new Set<string>())
  const [search, setSearch] = createSignal("")
  const [language, setLanguage] = createSignal<"all" | "zh" | "en">("all")
  const [groupBy, setGroupBy] = createSignal<"field" | "initial">("field")
  const [expanded, setExpanded] = createSignal(new Set<string>())
  const [saving, setSaving] = createSignal(false)

  const edited = { topics: false, journals: false }
  const pickTopics = (next: Set<string>) => {
    edited.topics = true
    setTopics(next)
  }
  const pickJournals = (next: Set<string>) => {
    edited.journals = true
    setChosen(next)
  }

  onMount(async () => {
    try {
      const list = await props.client.journals()
      setJournals(list)
      setExpanded(new Set(groupJournals(list, "field").slice(0, 3).map((g) => g.key)))
      if (!props.userId) return
      const saved = await props.client.subscription(props.userId)
      // choices made while the saved ones loaded are kept
      if (!edited.topics) setTopics(new Set(saved.topics))
      if (!edited.journals) setChosen(new Set(saved.journals))
    } catch {
      // the lists stay as they are
    }
  })

  const toggle = (set: Set<string>, items: string[], on: boolean) => {
    const next = new Set(set)
    for (const item of items) on ? next.add(item) : next.delete(item)
    return next
  }
  const visible = createMemo(() => journals().filter((j) => (language() === "all" || j.language === language()) && journalMatches(j, search())))
  const groups = createMemo(() => groupJournals(visible(), groupBy()))

  const handleSave = async () => {
    if (!props.userId) return dialog.close()
    setSaving(true)
    try {
      await props.client.save(props.userId, {
        topics: ALL_TOPICS.filter((t) => topics().has(t.name)),
        preferred_journals: [...chosen()],
      })
      props.onSaved?.()
      dialog.close()
    } catch {
      // a network failure keeps the dialog open
    } finally {
      setSaving(false)
    }
  }

  return (
    <Dialog title="订阅偏好设置" size="large" class="digest-dialog">
      <div class="digest-chips">
        <button type="button" aria-pressed={tab() === "topics"} onClick={() => setTab("topics")}>研究主题 ({topics().size})</button>
        <button type="button" aria-pressed={tab() === "journals"} onClick={() => setTab("journals")}>期刊选择 ({chosen().size})</button>
      </div>
      <div class="digest-content">
        <Show
          when={tab() === "topics"}
          fallback={
            <>
              <input class="digest-input" placeholder="搜索期刊名称、缩写或拼音..." value={search()} onInput={(e) => setSearch(e.currentTarget.value)} />
              <div class="digest-chips">
                <For each={[["all", "全部 "], ["zh", "中文 "], ["en", "英文 "]] as const}>
                  {([key, label]) => (
                    <button type="button" aria-pressed={language() === key} onClick={() => setLanguage(key)}>
                      {label}
                      {key === "all" ? journals().length : journals().filter((j) => j.language === key).length}
                    </button>
                  )}
                </For>
                <button type="button" aria-pressed={groupBy() === "field"} onClick={() => setGroupBy("field")}>按学科</button>
                <button type="button" aria-pressed={groupBy() === "initial"} onClick={() => setGroupBy("initial")}>按首字母</button>
              </div>
              <p class="digest-meta">选择关注的期刊，仅展示这些期刊中的论文。不选则展示全部。</p>
              <For each={groups()}>
                {(group) => {
                  const names = () => group.journals.map((j) => j.name)
                  const picked = () => names().filter((n) => chosen().has(n)).length
                  return (
                    <section>
                      <div class="flex items-center gap-2">
                        <button type="button" class="flex-1 text-left font-medium" onClick={() => setExpanded(toggle(expanded(), [group.key], !expanded().has(group.key)))}>
                          {group.label}
                        </button>
                        <Show when={picked() > 0}>
                          <span class="digest-meta">已选 {picked()}</span>
                        </Show>
                        <button type="button" onClick={() => pickJournals(toggle(chosen(), names(), picked() < names().length))}>
                          {picked() === names().length ? "取消" : "全选"}
                        </button>
                      </div>
                      <Show when={expanded().has(group.key)}>
                        <For each={group.journals}>
                          {(j) => (
                            <label class="flex items-center gap-2 text-sm">
                              <input type="checkbox" checked={chosen().has(j.name)} onChange={() => pickJournals(toggle(chosen(), [j.name], !chosen().has(j.name)))} />
                              <span>{j.name}</span>
                              <span class="digest-meta">{j.abbr}</span>
                              <Show when={language() === "all"}>
                                <span class="digest-meta">{j.language === "zh" ? "中" : "EN"}</span>
                              </Show>
                              <Show when={groupBy() === "initial"}>
                                <span class="digest-meta">{fieldLabel(j.field)}</span>
                              </Show>
                            </label>
                          )}
                        </For>
                      </Show>
                    </section>
                  )
                }}
              </For>
            </>
          }
        >
          <p class="digest-meta">勾选你感兴趣的研究主题（已选 {topics().size} 个），系统将自动推送匹配的中英文论文。</p>
          <For each={TOPIC_CATEGORIES}>
            {(category) => {
              const names = category.topics.map((t) => t.name)
              const all = () => names.every((n) => topics().has(n))
              return (
                <section>
                  <div class="flex items-center gap-2">
                    <h3 class="flex-1">{category.category}</h3>
                    <button type="button" onClick={() => pickTopics(toggle(topics(), names, !all()))}>{all() ? "取消全选" : "全选"}</button>
                  </div>
                  <div class="digest-chips">
                    <For each={names}>
                      {(name) => (
                        <button type="button" data-topic={name} aria-pressed={topics().has(name)} onClick={() => pickTopics(toggle(topics(), [name], !topics().has(name)))}>
                          {topics().has(name) ? "✓ " : ""}
                          {name}
                        </button>
                      )}
                    </For>
                  </div>
                </section>
              )
            }}
          </For>
        </Show>
      </div>
      <footer class="flex items-center gap-2">
        <span class="digest-footer flex-1">已选 {topics().size} 个主题，{chosen().size} 本期刊</span>
        <button type="button" onClick={() => dialog.close()}>取消</button>
        <button type="button" data-action="digest-save" class="digest-link" disabled={saving()} onClick={() => void handleSave()}>
          {saving() ? "保存中..." : "保存偏好"}
        </button>
      </footer>
    </Dialog>
  )
}
