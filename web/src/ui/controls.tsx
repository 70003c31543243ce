import { Select as KSelect } from "@kobalte/core/select"
import { Switch as KSwitch } from "@kobalte/core/switch"
import { TextField as KTextField } from "@kobalte/core/text-field"
import { Tooltip as KTooltip } from "@kobalte/core/tooltip"
import { createSignal, Show, splitProps, type JSX } from "solid-js"
import { IconButton } from "./button"
import { Icon } from "./icon"
import { useUiI18n } from "./i18n"

type Styled = { class?: string; classList?: Record<string, boolean | undefined> }

export function Switch(props: Styled & { checked: boolean; onChange: (checked: boolean) => void; label?: string; disabled?: boolean }) {
  return (
    <KSwitch
      data-component="switch"
      class={props.class}
      classList={props.classList}
      checked={props.checked}
      onChange={props.onChange}
      disabled={props.disabled}
    >
      <KSwitch.Input data-slot="switch-input" aria-label={props.label} />
      <KSwitch.Control data-slot="switch-control">
        <KSwitch.Thumb data-slot="switch-thumb" />
      </KSwitch.Control>
    </KSwitch>
  )
}

export function Tooltip(props: Styled & { title: JSX.Element; children: JSX.Element; placement?: "top" | "bottom" | "left" | "right" }) {
  return (
    <KTooltip placement={props.placement ?? "top"} openDelay={400} overflowPadding={8} slide flip>
      <KTooltip.Trigger as="span" data-slot="tooltip-trigger">
        {props.children}
      </KTooltip.Trigger>
      <KTooltip.Portal>
        <KTooltip.Content data-component="tooltip" class={props.class} classList={props.classList}>
          {props.title}
        </KTooltip.Content>
      </KTooltip.Portal>
    </KTooltip>
  )
}

/** A tooltip with a command's title and its shortcut; `keybind` is the display text ("Ctrl+,"). */
export function TooltipKeybind(props: Styled & { title: string; keybind: string; children: JSX.Element }) {
  return (
    <Tooltip
      class={props.class}
      classList={props.classList}
      title={
        <span data-slot="tooltip-keybind">
          <span data-slot="tooltip-title">{props.title}</span>
          <Show when={props.keybind}>
            <kbd data-slot="tooltip-keys">{props.keybind}</kbd>
          </Show>
        </span>
      }
    >
      {props.children}
    </Tooltip>
  )
}

export interface SelectProps<T> extends Styled {
  options: T[]
  current?: T
  value?: (option: T) => string
  label?: (option: T) => string
  onSelect?: (option: T | undefined) => void
  onHighlight?: (option: T) => void
  variant?: string
  size?: "small" | "normal"
  triggerVariant?: string
  placeholder?: string
  "aria-label"?: string
}

export function Select<T>(props: SelectProps<T>) {
  const key = (o: T) => (props.value ? props.value(o) : String(o))
  const text = (o: T) => (props.label ? props.label(o) : key(o))
  return (
    <KSelect<T>
      data-component="select"
      data-variant={props.variant}
      data-size={props.size ?? "normal"}
      class={props.class}
      classList={props.classList}
      options={props.options}
      value={props.current}
      optionValue={key as never}
      optionTextValue={text as never}
      placeholder={props.placeholder}
      onChange={(o) => props.onSelect?.(o ?? undefined)}
      itemComponent={(item) => (
        <KSelect.Item
          item={item.item}
          data-slot="select-item"
          onFocus={() => props.onHighlight?.(item.item.rawValue)}
          onPointerEnter={() => props.onHighlight?.(item.item.rawValue)}
        >
          <KSelect.ItemLabel data-slot="select-item-label">{text(item.item.rawValue)}</KSelect.ItemLabel>
          <KSelect.ItemIndicator data-slot="select-item-indicator">
            <Icon name="check-small" size="small" />
          </KSelect.ItemIndicator>
        </KSelect.Item>
      )}
    >
      <KSelect.Trigger data-slot="select-trigger" data-variant={props.triggerVariant} aria-label={props["aria-label"]}>
        <KSelect.Value<T> data-slot="select-value">{(state) => text(state.selectedOption())}</KSelect.Value>
        <KSelect.Icon data-slot="select-icon">
          <Icon name="chevron-down" size="small" />
        </KSelect.Icon>
      </KSelect.Trigger>
      <KSelect.Portal>
        <KSelect.Content data-component="select-content">
          <KSelect.Listbox data-slot="select-listbox" />
        </KSelect.Content>
      </KSelect.Portal>
    </KSelect>
  )
}

export function TextField(
  props: Styled & {
    label?: string
    hideLabel?: boolean
    value?: string
    readOnly?: boolean
    multiline?: boolean
    copyable?: boolean
    variant?: string
    placeholder?: string
    onChange?: (value: string) => void
  },
) {
  const { t } = useUiI18n()
  const [copied, setCopied] = createSignal(false)
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(props.value ?? "")
      setCopied(true)
      setTimeout(() => setCopied(false), 2000)
    } catch {
      // clipboard unavailable
    }
  }
  return (
    <KTextField
      data-component="input"
      data-variant={props.variant}
      class={props.class}
      classList={props.classList}
      value={props.value}
      readOnly={props.readOnly}
      onChange={props.onChange}
    >
      <Show when={props.label}>
        <KTextField.Label data-slot="input-label" classList={{ "sr-only": !!props.hideLabel }}>
          {props.label}
        </KTextField.Label>
      </Show>
      <div data-slot="input-wrapper">
        <Show when={props.multiline} fallback={<KTextField.Input data-slot="input-input" placeholder={props.placeholder} />}>
          <KTextField.TextArea data-slot="input-input" placeholder={props.placeholder} />
        </Show>
        <Show when={props.copyable}>
          <Tooltip title={copied() ? t("ui.textField.copied") : t("ui.textField.copyToClipboard")}>
            <IconButton
              data-slot="input-copy-button"
              icon={copied() ? "check" : "copy"}
              variant="ghost"
              aria-label={(copied() ? t("ui.textField.copied") : t("ui.textField.copyToClipboard")) ?? ""}
              onClick={copy}
            />
          </Tooltip>
        </Show>
      </div>
    </KTextField>
  )
}

export function InlineInput(props: Styled & { width?: string } & JSX.InputHTMLAttributes<HTMLInputElement>) {
  const [own, rest] = splitProps(props, ["width", "class", "classList", "style"])
  return (
    <input
      data-component="inline-input"
      class={own.class}
      classList={own.classList}
      style={{ width: own.width }}
      {...rest}
    />
  )
}
