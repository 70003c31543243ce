// The path plugin: the base folders and path arithmetic done natively.

import { invoke } from "./ipc"

export type BaseDirectory =
  | "home" | "config" | "data" | "localData" | "cache" | "document" | "download" | "desktop" | "picture"
  | "video" | "audio" | "public" | "template" | "font" | "resource" | "executable" | "runtime" | "temp"
  | "appConfig" | "appData" | "appLocalData" | "appCache" | "appLog"

export const resolveDirectory = (directory: BaseDirectory, path?: string) =>
  invoke<string>("plugin:path|resolve_directory", { directory, path })
export const homeDir = () => resolveDirectory("home")
export const appDataDir = () => resolveDirectory("appData")
export const documentDir = () => resolveDirectory("document")
export const resourceDir = () => resolveDirectory("resource")
export const tempDir = () => resolveDirectory("temp")
export const join = (...paths: string[]) => invoke<string>("plugin:path|join", { paths })
export const resolve = (...paths: string[]) => invoke<string>("plugin:path|resolve", { paths })
export const normalize = (path: string) => invoke<string>("plugin:path|normalize", { path })
export const dirname = (path: string) => invoke<string>("plugin:path|dirname", { path })
export const basename = (path: string, ext?: string) => invoke<string>("plugin:path|basename", { path, ext })
export const extname = (path: string) => invoke<string>("plugin:path|extname", { path })
export const isAbsolute = (path: string) => invoke<boolean>("plugin:path|is_absolute", { path })
