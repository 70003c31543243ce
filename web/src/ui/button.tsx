import { Show, splitProps, type JSX } from "solid-js"
import { Icon } from "./icon"
import type { IconName } from "./icons"

type Base = {
  variant?: "primary" | "secondary" | "ghost"
  size?: "small" | "normal" | "large"
  class?: string
  classList?: Record<string, boolean | undefined>
}

export function Button(props: Base & { icon?: IconName } & JSX.ButtonHTMLAttributes<HTMLButtonElement>) {
  const [own, rest] = splitProps(props, ["variant", "size", "icon", "class", "classList", "children"])
  return (
    <button
      type="button"
      data-component="button"
      data-variant={own.variant ?? "secondary"}
      data-size={own.size ?? "normal"}
      class={own.class}
      classList={own.classList}
      {...rest}
    >
      <Show when={own.icon}>{(name) => <Icon name={name()} size="small" data-slot="icon" />}</Show>
      {own.children}
    </button>
  )
}

export function IconButton(
  props: Base & { icon: IconName; iconSize?: "small" | "normal" | "large" } & JSX.ButtonHTMLAttributes<HTMLButtonElement>,
) {
  const [own, rest] = splitProps(props, ["variant", "size", "icon", "iconSize", "class", "classList"])
  const iconSize = () => own.iconSize ?? (own.size === "large" ? "normal" : "small")
  return (
    <button
      type="button"
      data-component="icon-button"
      data-variant={own.variant ?? "secondary"}
      data-size={own.size ?? "normal"}
      class={own.class}
      classList={own.classList}
      {...rest}
    >
      <Icon name={own.icon} size={iconSize()} />
    </button>
  )
}
