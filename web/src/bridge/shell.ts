// The shell plugin: opens http, https, mailto and tel addresses with the system's handler.

import { invoke } from "./ipc"

export const openUrl = (path: string) => invoke<null>("plugin:shell|open", { path })
