// The deep-link plugin: the "zentil://" links the program was started with, and later ones.

import { invoke, listen } from "./ipc"

export const getCurrent = () => invoke<string[] | null>("plugin:deep-link|get_current")
export const onOpenUrl = (handler: (urls: string[]) => void) =>
  listen<string[]>("deep-link://new-url", (event) => handler(event.payload))
