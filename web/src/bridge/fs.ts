// The file-system plugin: the seven granted commands, absolute paths only.

import { base64ToBytes, bytesToBase64 } from "./bytes"
import { invoke } from "./invoke"

import type { WriteOptions } from "./plugin-commands"

export type { DirEntry, FileInfo, WriteOptions } from "./plugin-commands"

export const mkdir = (path: string, options?: { recursive?: boolean; mode?: number }) =>
  invoke("plugin:fs|mkdir", { path, options })
export const readDir = (path: string) => invoke("plugin:fs|read_dir", { path })
export const readFile = async (path: string) => base64ToBytes(await invoke("plugin:fs|read_file", { path }))
export const readTextFile = (path: string) => invoke("plugin:fs|read_text_file", { path })
export const stat = (path: string) => invoke("plugin:fs|stat", { path })
export const writeFile = (path: string, data: Uint8Array, options?: WriteOptions) =>
  invoke("plugin:fs|write_file", { path, data: bytesToBase64(data), options })
export const writeTextFile = (path: string, data: string, options?: WriteOptions) =>
  invoke("plugin:fs|write_text_file", { path, data, options })
