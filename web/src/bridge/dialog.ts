// The dialog plugin: native pickers and message boxes.

import { invoke } from "./invoke"
import type { AskArguments, ConfirmArguments, MessageArguments, OpenDialogOptions, SaveDialogOptions } from "./plugin-commands"

export type { DialogFilter, MessageKind, OpenDialogOptions, SaveDialogOptions } from "./plugin-commands"
export type MessageOptions = Omit<MessageArguments, "message">
export type AskOptions = Omit<AskArguments, "message">
export type ConfirmOptions = Omit<ConfirmArguments, "message">

// The chosen path, the chosen paths (with `multiple`), or null when cancelled.
export const open = (options: OpenDialogOptions = {}) =>
  invoke("plugin:dialog|open", { options })
export const save = (options: SaveDialogOptions = {}) => invoke("plugin:dialog|save", { options })
export const message = (text: string, options: MessageOptions = {}) =>
  invoke("plugin:dialog|message", { message: text, ...options })
export const ask = (text: string, options: AskOptions = {}) =>
  invoke("plugin:dialog|ask", { message: text, ...options })
export const confirm = (text: string, options: ConfirmOptions = {}) =>
  invoke("plugin:dialog|confirm", { message: text, ...options })
