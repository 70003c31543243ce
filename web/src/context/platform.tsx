import type { Platform } from "../platform/platform"
import { createSimpleContext } from "./simple_context"

export const { provider: PlatformProvider, use: usePlatform } = createSimpleContext({
  name: "Platform",
  gate: false,
  init: (props: { value: Platform }) => props.value,
})
