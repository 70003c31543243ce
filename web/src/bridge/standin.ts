// A stand-in for the shell's bridge object, for tests and browser runs without the desktop:
// commands are answered by handlers registered per name, events stay inside the page.

import { installBridge, type EventHandler, type Unlisten, type ZentilIpc } from "./ipc"

export type CommandHandler = (args: Record<string, unknown>) => unknown

export type StandIn = ZentilIpc & {
  // Answers `command` with the handler's value; a thrown text (or Error) rejects the call.
  handle(command: string, handler: CommandHandler): void
  // Every call made so far, in order.
  calls: { command: string; args: Record<string, unknown> | undefined }[]
  install(target?: Window): void
}

export function createStandIn(handlers: Record<string, CommandHandler> = {}): StandIn {
  const table = new Map<string, CommandHandler>(Object.entries(handlers))
  const listeners = new Map<string, Set<EventHandler>>()
  let nextId = 1
  const calls: StandIn["calls"] = []

  const standIn: StandIn = {
    calls,
    handle(command, handler) {
      table.set(command, handler)
    },
    async invoke(command, args) {
      calls.push({ command, args })
      const handler = table.get(command)
      if (!handler) throw `Command ${command} not found`
      try {
        return await handler(args ?? {})
      } catch (error) {
        throw error instanceof Error ? error.message : String(error)
      }
    },
    async listen(event, handler) {
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      set.add(handler)
      const unlisten: Unlisten = () => {
        set.delete(handler)
      }
      return unlisten
    },
    async emit(event, payload) {
      const id = nextId++
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, id, payload })
    },
    install(target = window) {
      installBridge(standIn, target)
    },
  }
  return standIn
}

// Answers the store plugin's commands from memory, for pages that persist state.
export function addMemoryStore(standIn: StandIn): Map<string, Map<string, unknown>> {
  const files = new Map<string, Map<string, unknown>>()
  const rids = new Map<number, string>()
  const ridOf = new Map<string, number>()
  let next = 1
  const file = (args: Record<string, unknown>) => {
    const name = rids.get(args.rid as number)
    if (name === undefined) throw `Store handle ${String(args.rid)} is not open`
    return files.get(name)!
  }
  standIn.handle("plugin:store|load", (args) => {
    const path = String(args.path)
    if (!files.has(path)) {
      const defaults = (args.options as { defaults?: Record<string, unknown> } | undefined)?.defaults ?? {}
      files.set(path, new Map(Object.entries(defaults)))
    }
    if (!ridOf.has(path)) {
      ridOf.set(path, next)
      rids.set(next++, path)
    }
    return ridOf.get(path)
  })
  standIn.handle("plugin:store|get_store", (args) => ridOf.get(String(args.path)) ?? null)
  standIn.handle("plugin:store|get", (args) => {
    const f = file(args)
    const key = String(args.key)
    return [f.has(key) ? f.get(key) : null, f.has(key)]
  })
  const done = (action: () => unknown) => {
    action()
    return null
  }
  standIn.handle("plugin:store|set", (args) => done(() => file(args).set(String(args.key), args.value)))
  standIn.handle("plugin:store|has", (args) => file(args).has(String(args.key)))
  standIn.handle("plugin:store|delete", (args) => file(args).delete(String(args.key)))
  standIn.handle("plugin:store|clear", (args) => done(() => file(args).clear()))
  standIn.handle("plugin:store|reset", (args) => done(() => file(args).clear()))
  standIn.handle("plugin:store|keys", (args) => [...file(args).keys()])
  standIn.handle("plugin:store|values", (args) => [...file(args).values()])
  standIn.handle("plugin:store|entries", (args) => [...file(args).entries()])
  standIn.handle("plugin:store|length", (args) => file(args).size)
  standIn.handle("plugin:store|reload", (args) => done(() => file(args)))
  standIn.handle("plugin:store|save", (args) => done(() => file(args)))
  return files
}
