// The bridge's commands with their declared types: the native commands (./commands) and the plugin
// commands the page calls (./plugin-commands), both generated from the shell's declarations. A name
// or an argument that is not declared there fails the type check.

import type { NativeCommands } from "./commands"
import { invoke as untyped } from "./ipc"
import type { PluginCommands } from "./plugin-commands"

export type BridgeCommands = NativeCommands & PluginCommands
export type BridgeCommand = keyof BridgeCommands

/** A command's arguments: none, an object that may be left out when all its fields are, or one that is required. */
export type ArgumentsOf<C extends BridgeCommand> = BridgeCommands[C]["args"] extends undefined
  ? []
  : Partial<BridgeCommands[C]["args"]> extends BridgeCommands[C]["args"]
    ? [args?: BridgeCommands[C]["args"]]
    : [args: BridgeCommands[C]["args"]]

export type ResultOf<C extends BridgeCommand> = BridgeCommands[C]["result"]

export type Invoke = <C extends BridgeCommand>(command: C, ...args: ArgumentsOf<C>) => Promise<ResultOf<C>>

/** Resolves with the command's value, rejects with its error text. */
export const invoke: Invoke = (command, ...args) => untyped(command, args[0])
