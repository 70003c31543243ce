// What document viewers need from the application: where the project is, how to read raw bytes,
// file times for live reload, and the texts. The side panel provides it from the SDK and
// platform contexts; tests provide a plain object.
import { createSimpleContext } from "../../ui/simple-context"

export interface PreviewEnv {
  directory: () => string
  readBytes: (path: string) => Promise<Uint8Array>
  /** Modification time of a project file, when the platform can tell. */
  modifiedAt?: (path: string) => Promise<number | undefined>
  /** Bumped whenever the watcher reports a change of this path. */
  revision: (path: string) => number
  t: (key: string, params?: Record<string, string | number>) => string
  revealLabel?: string
  reveal?: (path: string) => void
}

export const { provider: PreviewEnvProvider, use: usePreviewEnv } = createSimpleContext({
  name: "PreviewEnv",
  gate: false,
  init: (props: { value: PreviewEnv }) => props.value,
})
