// The shell plugin: opens http, https, mailto and tel addresses with the system's handler.

import { invoke } from "./invoke"

export const openUrl = (path: string) => invoke("plugin:shell|open", { path })
