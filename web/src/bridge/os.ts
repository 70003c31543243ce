// The OS plugin.

import { invoke } from "./ipc"

export type OsType = "linux" | "windows" | "macos" | "ios" | "android"

export const platform = () => invoke<string>("plugin:os|platform")
export const osType = () => invoke<OsType>("plugin:os|os_type")
export const arch = () => invoke<string>("plugin:os|arch")
export const family = () => invoke<string>("plugin:os|family")
export const version = () => invoke<string>("plugin:os|version")
export const locale = () => invoke<string | null>("plugin:os|locale")
export const exeExtension = () => invoke<string>("plugin:os|exe_extension")
