// The deep-link plugin: the "zentil://" links the program was started with, and later ones.

import { invoke } from "./invoke"
import { listen } from "./ipc"

export const getCurrent = () => invoke("plugin:deep-link|get_current")
export const onOpenUrl = (handler: (urls: string[]) => void) =>
  listen<string[]>("deep-link://new-url", (event) => handler(event.payload))
