// The OS plugin.

import { invoke } from "./invoke"

export type { OsType } from "./plugin-commands"

export const platform = () => invoke("plugin:os|platform")
export const osType = () => invoke("plugin:os|os_type")
export const arch = () => invoke("plugin:os|arch")
export const family = () => invoke("plugin:os|family")
export const version = () => invoke("plugin:os|version")
export const locale = () => invoke("plugin:os|locale")
export const exeExtension = () => invoke("plugin:os|exe_extension")
