// The path plugin: the base folders and path arithmetic done natively.

import { invoke } from "./invoke"

import type { BaseDirectory } from "./plugin-commands"

export type { BaseDirectory } from "./plugin-commands"

export const resolveDirectory = (directory: BaseDirectory, path?: string) =>
  invoke("plugin:path|resolve_directory", { directory, path })
export const homeDir = () => resolveDirectory("home")
export const appDataDir = () => resolveDirectory("appData")
export const documentDir = () => resolveDirectory("document")
export const resourceDir = () => resolveDirectory("resource")
export const tempDir = () => resolveDirectory("temp")
export const join = (...paths: string[]) => invoke("plugin:path|join", { paths })
export const resolve = (...paths: string[]) => invoke("plugin:path|resolve", { paths })
export const normalize = (path: string) => invoke("plugin:path|normalize", { path })
export const dirname = (path: string) => invoke("plugin:path|dirname", { path })
export const basename = (path: string, ext?: string) => invoke("plugin:path|basename", { path, ext })
export const extname = (path: string) => invoke("plugin:path|extname", { path })
export const isAbsolute = (path: string) => invoke("plugin:path|is_absolute", { path })
