// The dialog plugin: native pickers and message boxes.

import { invoke } from "./ipc"

export type DialogFilter = { name: string; extensions: string[] }
export type OpenDialogOptions = {
  title?: string
  defaultPath?: string
  directory?: boolean
  multiple?: boolean
  filters?: DialogFilter[]
}
export type SaveDialogOptions = { title?: string; defaultPath?: string; filters?: DialogFilter[] }
export type MessageKind = "info" | "warning" | "error"
export type MessageOptions = { title?: string; kind?: MessageKind; okLabel?: string }
export type AskOptions = { title?: string; kind?: MessageKind; okLabel?: string; cancelLabel?: string }

// The chosen path, the chosen paths (with `multiple`), or null when cancelled.
export const open = (options: OpenDialogOptions = {}) =>
  invoke<string | string[] | null>("plugin:dialog|open", { options })
export const save = (options: SaveDialogOptions = {}) => invoke<string | null>("plugin:dialog|save", { options })
export const message = (text: string, options: MessageOptions = {}) =>
  invoke<null>("plugin:dialog|message", { message: text, ...options })
export const ask = (text: string, options: AskOptions = {}) =>
  invoke<boolean>("plugin:dialog|ask", { message: text, ...options })
export const confirm = (text: string, options: AskOptions = {}) =>
  invoke<boolean>("plugin:dialog|confirm", { message: text, ...options })
