// The prompt bar's agent select, model button and effort (variant) button.
import { createSignal, For, onCleanup, Show } from "solid-js"
import { useCommand } from "../../context/command"
import { useLanguage } from "../../context/language"
import type { Local } from "../../context/models-local"
import { CycleLabel } from "../../ui/cycle-label"
import { useDialog } from "../../ui/dialog-stack"
import { IconButton } from "../../ui/button"
import { Icon } from "../../ui/icon"
import { ProviderIcon } from "../../ui/more"
import { agentLabel, variantGauge, variantLabel } from "./model-format"
import { DialogSelectModelUnpaid, ModelList } from "./model-list"

export function ReasoningIcon(props: { percent: number }) {
  return (
    <svg data-component="reasoning-icon" data-percent={Math.round(props.percent)} width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <rect x="2" y="6" width="12" height="4" rx="2" fill="none" stroke="currentColor" />
      <rect x="2" y="6" width={(12 * props.percent) / 100} height="4" rx="2" fill="currentColor" />
    </svg>
  )
}

export function ModelControls(props: {
  local: Local
  paid: () => boolean
  popular: () => { id: string; name: string }[]
  onConnect: (providerID?: string) => void
}) {
  const { t } = useLanguage()
  const command = useCommand()
  const dialog = useDialog()
  const [open, setOpen] = createSignal(false)
  const [unpaidOpen, setUnpaidOpen] = createSignal(false)
  let trigger!: HTMLButtonElement
  let content: HTMLDivElement | undefined

  const onOutside = (event: Event) => {
    if (!open()) return
    const target = event.target as Node
    if (trigger.contains(target) || content?.contains(target)) return
    setOpen(false)
  }
  document.addEventListener("pointerdown", onOutside, true)
  document.addEventListener("focusin", onOutside, true)
  onCleanup(() => {
    document.removeEventListener("pointerdown", onOutside, true)
    document.removeEventListener("focusin", onOutside, true)
  })

  const [below, setBelow] = createSignal(false)
  // Opening upwards, the list clears the whole composer so the prompt's text stays readable.
  const [lift, setLift] = createSignal(0)
  const openModels = () => {
    if (props.paid()) {
      const box = trigger.getBoundingClientRect()
      const composer = trigger.closest('[data-component="prompt-composer"]')?.getBoundingClientRect()
      const top = Math.min(box.top, composer?.top ?? box.top)
      // Above the composer unless the window has no room there.
      setBelow(top < 380)
      setLift(Math.max(0, box.top - top))
      setOpen((o) => !o)
      return
    }
    setUnpaidOpen(true)
    dialog.show(
      () => <DialogSelectModelUnpaid local={props.local} popular={props.popular()} onConnect={props.onConnect} />,
      () => setUnpaidOpen(false),
    )
  }

  const variants = () => props.local.model.variant.list()
  const variant = () => props.local.model.variant.current()

  return (
    <div data-component="model-controls" class="prompt-controls">
      <select
        data-slot="agent-select"
        aria-label={t("command.agent.cycle")}
        title={`${t("command.agent.cycle")} ${command.keybind("agent.cycle")}`}
        value={props.local.agent.current()?.name ?? ""}
        onChange={(e) => props.local.agent.set(e.currentTarget.value)}
      >
        <For each={props.local.agent.list()}>{(a) => <option value={a.name}>{agentLabel(a.name)}</option>}</For>
      </select>
      <span data-tour="model-selector" class="relative">
        <button
          ref={trigger}
          type="button"
          data-slot="model-button"
          aria-expanded={open() || unpaidOpen()}
          title={`${t("command.model.choose")} ${command.keybind("model.choose")}`}
          onClick={openModels}
        >
          <Show when={props.local.model.current()}>{(m) => <ProviderIcon id={m().provider.id} />}</Show>
          <span data-slot="model-name">{props.local.model.current()?.name ?? t("dialog.model.select.title")}</span>
          <Icon name="chevron-down" size="small" />
        </button>
        <Show when={open()}>
          <div
            ref={content}
            data-component="model-popover"
            data-placement={below() ? "bottom" : "top"}
            class="model-popover"
            style={below() ? undefined : { bottom: `calc(100% + 8px + ${lift()}px)` }}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.stopPropagation()
                setOpen(false)
                trigger.focus()
              }
            }}
          >
            <span class="sr-only">{t("dialog.model.select.title")}</span>
            <ModelList
              local={props.local}
              onDone={() => setOpen(false)}
              actions={
                <div data-slot="popover-actions">
                  <IconButton
                    variant="ghost"
                    icon="plus-small"
                    iconSize="normal"
                    title={t("command.provider.connect")}
                    aria-label={t("command.provider.connect")}
                    onClick={() => (setOpen(false), props.onConnect())}
                  />
                  <IconButton
                    variant="ghost"
                    icon="sliders"
                    iconSize="normal"
                    title={t("dialog.model.manage")}
                    aria-label={t("dialog.model.manage")}
                    onClick={() => (setOpen(false), command.trigger("model.manage"))}
                  />
                </div>
              }
            />
          </div>
        </Show>
      </span>
      <Show when={variants().length}>
        <button
          type="button"
          data-slot="variant-button"
          title={t("command.model.variant.cycle")}
          onClick={() => props.local.model.variant.cycle()}
        >
          <span data-slot="variant-label">
            <CycleLabel value={variantLabel(variant())} />
          </span>
          <Show when={variants().length > 1}>
            <ReasoningIcon percent={variantGauge(variants(), variant())} />
          </Show>
        </button>
      </Show>
    </div>
  )
}
