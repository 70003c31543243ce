// The file-system plugin: the seven granted commands, absolute paths only.

import { base64ToBytes, bytesToBase64 } from "./bytes"
import { invoke } from "./ipc"

export type DirEntry = { name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }
export type FileInfo = {
  isFile: boolean
  isDirectory: boolean
  isSymlink: boolean
  size: number
  mtime: number | null
  atime: number | null
  birthtime: number | null
  readonly: boolean
  mode: number
}
export type WriteOptions = { append?: boolean; create?: boolean; createNew?: boolean; mode?: number }

export const mkdir = (path: string, options?: { recursive?: boolean; mode?: number }) =>
  invoke<null>("plugin:fs|mkdir", { path, options })
export const readDir = (path: string) => invoke<DirEntry[]>("plugin:fs|read_dir", { path })
export const readFile = async (path: string) => base64ToBytes(await invoke<string>("plugin:fs|read_file", { path }))
export const readTextFile = (path: string) => invoke<string>("plugin:fs|read_text_file", { path })
export const stat = (path: string) => invoke<FileInfo>("plugin:fs|stat", { path })
export const writeFile = (path: string, data: Uint8Array, options?: WriteOptions) =>
  invoke<null>("plugin:fs|write_file", { path, data: bytesToBase64(data), options })
export const writeTextFile = (path: string, data: string, options?: WriteOptions) =>
  invoke<null>("plugin:fs|write_text_file", { path, data, options })
