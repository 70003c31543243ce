// The searchable model list of the picker, the model dialog and the
// dialog shown when no paid provider is connected.
import { createMemo, createSignal, For, Show, type JSX } from "solid-js"
import { useLanguage } from "../../context/language"
import type { Local } from "../../context/models-local"
import { POPULAR_PROVIDERS, type ModelEntry } from "../../context/models-state"
import { useDialog } from "../../ui/dialog-stack"
import { Dialog } from "../../ui/dialog"
import { List } from "../../ui/list"
import { ProviderIcon } from "../../ui/more"
import { Switch, Tooltip } from "../../ui/controls"
import { costConfirmation, creditHint, formatContextLimit, modelSource } from "./model-format"

const modelKey = (m: ModelEntry) => `${m.provider.id}:${m.id}`

function popularRank(id: string) {
  const i = POPULAR_PROVIDERS.indexOf(id)
  return i < 0 ? POPULAR_PROVIDERS.length : i
}

export function ModelTooltip(props: { model: ModelEntry; free?: boolean }) {
  const { t, locale } = useLanguage()
  const source = () => {
    const s = modelSource(props.model)
    return "key" in s ? t(`model.provider.${s.key}`) : s.name
  }
  const tags = () => [props.model.latest ? t("model.tag.latest") : undefined, props.free ? t("model.tag.free") : undefined].filter(Boolean)
  const inputs = () => {
    const caps = (props.model.capabilities as { input?: Record<string, boolean> } | undefined)?.input
    const kinds = ["text", "image", "audio", "video", "pdf"]
    const list = caps
      ? kinds.filter((k) => caps[k])
      : (((props.model.modalities as { input?: string[] } | undefined)?.input ?? []).filter((k) => kinds.includes(k)))
    return list.map((k) => t(`model.input.${k}`)).join(", ")
  }
  const limit = () => (props.model.limit as { context?: number } | undefined)?.context
  return (
    <div data-component="model-tooltip">
      <div data-slot="title">
        {source()} {props.model.name}
        {tags().length ? ` (${tags().join(", ")})` : ""}
      </div>
      <Show when={inputs()}>
        <div>{t("model.tooltip.allows", { inputs: inputs() })}</div>
      </Show>
      <Show when={limit()}>{(l) => <div>{t("model.tooltip.context", { limit: formatContextLimit(l(), locale()) })}</div>}</Show>
      <Show when={creditHint(props.model)}>{(hint) => <div class="text-amber-500">⚡ {hint()}</div>}</Show>
    </div>
  )
}

/** Asks before a costlier model; false when the user declines. */
export function confirmModel(model: ModelEntry, ask: (text: string) => boolean = (text) => window.confirm(text)): boolean {
  const question = costConfirmation(model.provider.id, model.id, model.name)
  return question ? ask(question) : true
}

export function ModelList(props: { local: Local; provider?: string; onDone?: () => void; class?: string; actions?: JSX.Element }) {
  const { t } = useLanguage()
  const [search, setSearch] = createSignal("")
  const items = createMemo(() =>
    props.local.model
      .list()
      .filter((m) => m.provider.id !== "agentry" && props.local.model.visible({ providerID: m.provider.id, modelID: m.id }))
      .filter((m) => !props.provider || m.provider.id === props.provider),
  )
  const current = () => props.local.model.current()
  const choose = (m: ModelEntry | undefined) => {
    if (!m) {
      props.local.model.set(undefined, { recent: true })
      props.onDone?.()
      return
    }
    if (!confirmModel(m)) return
    props.local.model.set({ providerID: m.provider.id, modelID: m.id }, { recent: true })
    props.onDone?.()
  }
  return (
    <div data-component="model-list" class={props.class}>
      <div data-slot="model-list-header">
      <input
        data-slot="model-search"
        autofocus
        ref={(el) => queueMicrotask(() => el.focus())}
        placeholder={t("dialog.model.search.placeholder")}
        value={search()}
        onInput={(e) => setSearch(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (["ArrowUp", "ArrowDown", "Enter"].includes(e.key)) {
            e.preventDefault()
            e.currentTarget.closest("[data-component=model-list]")?.querySelector<HTMLElement>("[data-component=list]")?.dispatchEvent(new KeyboardEvent("keydown", { key: e.key, bubbles: true }))
          }
        }}
      />
        {props.actions}
      </div>
      <List<ModelEntry>
        items={items()}
        key={modelKey}
        search={search()}
        current={current()}
        filterKeys={["provider.name", "name", "id"]}
        groupBy={(m) => m.provider.name}
        sortBy={(a, b) => a.name.localeCompare(b.name)}
        sortGroupsBy={(a, b) => popularRank(a.items[0].provider.id) - popularRank(b.items[0].provider.id)}
        emptyMessage={t("dialog.model.empty")}
        onSelect={choose}
      >
        {(m) => (
          <Tooltip title={<ModelTooltip model={m} />} placement="right">
            <span data-slot="model-row" data-model={m.id}>
              {m.name}
              <Show when={m.latest}>
                <span data-slot="tag">{t("model.tag.latest")}</span>
              </Show>
            </span>
          </Tooltip>
        )}
      </List>
    </div>
  )
}

export function DialogSelectModel(props: { local: Local; onConnect: () => void }) {
  const { t } = useLanguage()
  const dialog = useDialog()
  return (
    <Dialog
      title={t("dialog.model.select.title")}
      action={
        <button type="button" onClick={props.onConnect}>
          {t("command.provider.connect")}
        </button>
      }
    >
      <ModelList local={props.local} onDone={() => dialog.close()} />
      <button type="button" data-slot="manage-models" onClick={() => dialog.show(() => <DialogManageModels local={props.local} onConnect={props.onConnect} />)}>
        {t("dialog.model.manage")}
      </button>
    </Dialog>
  )
}

export function DialogManageModels(props: { local: Local; onConnect: () => void }) {
  const { t } = useLanguage()
  const [search, setSearch] = createSignal("")
  const visible = (m: ModelEntry) => props.local.model.visible({ providerID: m.provider.id, modelID: m.id })
  const toggle = (m: ModelEntry) => props.local.model.setVisibility({ providerID: m.provider.id, modelID: m.id }, !visible(m))
  return (
    <Dialog
      title={t("dialog.model.manage")}
      description={t("dialog.model.manage.description")}
      action={
        <button type="button" onClick={props.onConnect}>
          {t("command.provider.connect")}
        </button>
      }
    >
      <input placeholder={t("dialog.model.search.placeholder")} value={search()} onInput={(e) => setSearch(e.currentTarget.value)} />
      <List<ModelEntry>
        items={props.local.model.list()}
        key={modelKey}
        search={search()}
        filterKeys={["provider.name", "name", "id"]}
        groupBy={(m) => m.provider.name}
        sortBy={(a, b) => a.name.localeCompare(b.name)}
        sortGroupsBy={(a, b) => popularRank(a.items[0].provider.id) - popularRank(b.items[0].provider.id)}
        emptyMessage={t("dialog.model.empty")}
        onSelect={toggle}
      >
        {(m) => (
          <span data-slot="model-row" data-model={m.id}>
            {m.name}
            <Switch checked={visible(m)} onChange={() => toggle(m)} label={m.name} />
          </span>
        )}
      </List>
    </Dialog>
  )
}

export function DialogSelectModelUnpaid(props: {
  local: Local
  popular: { id: string; name: string }[]
  onConnect: (providerID?: string) => void
}) {
  const { t } = useLanguage()
  const dialog = useDialog()
  const isFree = (m: ModelEntry) => {
    const cost = m.cost as { input?: number } | undefined
    return m.provider.id === "agentry" && (!cost || !cost.input)
  }
  const sortedPopular = () =>
    [...props.popular].sort((a, b) => popularRank(a.id) - popularRank(b.id) || a.name.localeCompare(b.name))
  return (
    <Dialog title={t("dialog.model.select.title")}>
      <section data-slot="free-models">
        <h3>{t("dialog.model.unpaid.freeModels.title")}</h3>
        <List<ModelEntry>
          items={props.local.model.list()}
          key={modelKey}
          onSelect={(m) => {
            props.local.model.set({ providerID: m.provider.id, modelID: m.id }, { recent: true })
            dialog.close()
          }}
        >
          {(m) => (
            <span data-slot="model-row" data-model={m.id} title={m.name}>
              {m.name} <span data-slot="tag">{t("model.tag.free")}</span>
              <Show when={m.latest}>
                <span data-slot="tag">{t("model.tag.latest")}</span>
              </Show>
              <Show when={isFree(m)}>
                <span class="sr-only">
                  <ModelTooltip model={m} free />
                </span>
              </Show>
            </span>
          )}
        </List>
      </section>
      <section data-slot="add-more">
        <h3>{t("dialog.model.unpaid.addMore.title")}</h3>
        <For each={sortedPopular()}>
          {(p) => (
            <button type="button" data-provider={p.id} onClick={() => props.onConnect(p.id)}>
              <ProviderIcon id={p.id} />
              {p.name}
              <Show when={p.id === "agentry"}>
                <span data-slot="tag">{t("dialog.provider.tag.recommended")}</span>
              </Show>
              <Show when={p.id === "anthropic"}>
                <span data-slot="note">{t("dialog.provider.anthropic.note")}</span>
              </Show>
            </button>
          )}
        </For>
        <button type="button" data-slot="view-all" onClick={() => props.onConnect()}>
          {t("dialog.provider.viewAll")}
        </button>
      </section>
    </Dialog>
  )
}
