// The process plugin.

import { invoke } from "./invoke"

export const exit = (code = 0) => invoke("plugin:process|exit", { code })
export const relaunch = () => invoke("plugin:process|restart")
