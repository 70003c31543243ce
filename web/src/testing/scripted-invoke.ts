// Tests script the bridge's commands with one function of the command's name and arguments.
import type { BridgeCommand, Invoke } from "../bridge/invoke"

export type Script = (command: BridgeCommand, args?: Record<string, unknown>) => unknown

/** An `Invoke` whose every answer comes from `script` (a throw or a rejection is the command's error). */
export function scriptedInvoke(script: Script): Invoke {
  return (command, ...args) => {
    try {
      return Promise.resolve(script(command, args[0])) as never
    } catch (error) {
      return Promise.reject(error)
    }
  }
}
