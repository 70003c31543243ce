import { splitProps, type JSX } from "solid-js"
import { ICONS, type IconName } from "./icons"

export type IconSize = "small" | "normal" | "large" | number
const PIXELS = { small: 16, normal: 20, large: 24 }

export function Icon(props: {
  name: IconName
  size?: IconSize
  class?: string
  classList?: Record<string, boolean | undefined>
} & Omit<JSX.SvgSVGAttributes<SVGSVGElement>, "name">) {
  const [own, rest] = splitProps(props, ["name", "size", "class", "classList"])
  const px = () => (typeof own.size === "number" ? own.size : PIXELS[own.size ?? "normal"])
  return (
    <svg
      data-component="icon"
      data-size={typeof own.size === "number" ? undefined : (own.size ?? "normal")}
      class={own.class}
      classList={own.classList}
      width={px()}
      height={px()}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      stroke-width="1.25"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      {...rest}
    >
      <path d={ICONS[own.name] ?? ""} />
    </svg>
  )
}
