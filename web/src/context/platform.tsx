import type { Platform } from "../platform/platform"
import { createSimpleContext } from "../ui/simple-context"

export const { provider: PlatformProvider, use: usePlatform } = createSimpleContext({
  name: "Platform",
  gate: false,
  init: (props: { value: Platform }) => props.value,
})
