import { Collapsible } from "@kobalte/core/collapsible"
import { DropdownMenu } from "@kobalte/core/dropdown-menu"
import { HoverCard as KHoverCard } from "@kobalte/core/hover-card"
import { For, Show, type JSX } from "solid-js"
import { DiffChanges, type Changes } from "./diff-changes"
import { Icon } from "./icon"
import { useUiI18n } from "./i18n"

// Thin styled entries over the Kobalte primitives and the remaining small pieces.

export function HoverCard(props: { trigger: JSX.Element; children: JSX.Element; class?: string }) {
  return (
    <KHoverCard openDelay={300}>
      <KHoverCard.Trigger as="span" data-slot="hover-card-trigger">
        {props.trigger}
      </KHoverCard.Trigger>
      <KHoverCard.Portal>
        <KHoverCard.Content data-component="hover-card" class={props.class}>
          {props.children}
        </KHoverCard.Content>
      </KHoverCard.Portal>
    </KHoverCard>
  )
}

export const DropdownMenuRoot = DropdownMenu
export const DropdownMenuTrigger = DropdownMenu.Trigger
export const DropdownMenuPortal = DropdownMenu.Portal
export const DropdownMenuContent = (props: Parameters<typeof DropdownMenu.Content>[0]) => (
  <DropdownMenu.Content data-component="dropdown-menu" {...props} />
)
export const DropdownMenuItem = (props: Parameters<typeof DropdownMenu.Item>[0]) => (
  <DropdownMenu.Item data-slot="dropdown-menu-item" {...props} />
)
export const DropdownMenuGroup = DropdownMenu.Group
export const DropdownMenuGroupLabel = DropdownMenu.GroupLabel
export const DropdownMenuRadioGroup = DropdownMenu.RadioGroup
export const DropdownMenuRadioItem = DropdownMenu.RadioItem
export const DropdownMenuCheckboxItem = DropdownMenu.CheckboxItem
export const DropdownMenuItemIndicator = DropdownMenu.ItemIndicator
export const DropdownMenuSeparator = DropdownMenu.Separator
export const DropdownMenuSub = DropdownMenu.Sub
export const DropdownMenuSubTrigger = DropdownMenu.SubTrigger
export const DropdownMenuSubContent = (props: Parameters<typeof DropdownMenu.SubContent>[0]) => (
  <DropdownMenu.SubContent data-component="dropdown-menu" {...props} />
)

export const CollapsibleRoot = (props: Parameters<typeof Collapsible>[0]) => <Collapsible data-component="collapsible" {...props} />
export const CollapsibleTrigger = (props: Parameters<typeof Collapsible.Trigger>[0]) => (
  <Collapsible.Trigger data-slot="collapsible-trigger" {...props} />
)
export const CollapsibleContent = (props: Parameters<typeof Collapsible.Content>[0]) => (
  <Collapsible.Content data-slot="collapsible-content" {...props} />
)
export function CollapsibleArrow() {
  return <Icon data-slot="collapsible-arrow" name="chevron-right" size="small" />
}

/** A provider's logo: its initial in a rounded square until logos are bundled. */
export function ProviderIcon(props: { id: string; class?: string }) {
  return (
    <span data-component="provider-icon" data-provider={props.id} class={props.class}>
      {(props.id[0] ?? "?").toUpperCase()}
    </span>
  )
}

export { FileIcon } from "./file-icon"

export interface NavMessage {
  id: string
  title?: string
  changes?: Changes
}

export function MessageNav(props: {
  size?: "normal" | "compact"
  messages: NavMessage[]
  current?: string
  getLabel?: (m: NavMessage) => string | undefined
  onSelect?: (m: NavMessage) => void
}) {
  const { t } = useUiI18n()
  return (
    <nav data-component="message-nav" data-size={props.size ?? "normal"}>
      <For each={props.messages}>
        {(m) => (
          <button
            type="button"
            data-slot="message-nav-item"
            data-current={props.current === m.id ? "" : undefined}
            onClick={() => props.onSelect?.(m)}
          >
            <Show when={m.changes}>{(c) => <DiffChanges changes={c()} variant="bars" />}</Show>
            <span data-slot="message-nav-label">{props.getLabel?.(m) || m.title || t("ui.messageNav.newMessage")}</span>
          </button>
        )}
      </For>
    </nav>
  )
}
