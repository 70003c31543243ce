// A stand-in for the shell's bridge object in this folder's tests: commands answered by
// handlers, every call recorded, events delivered to the page's listeners.

type Handler = (args: Record<string, unknown>) => unknown
type Listener = (event: { event: string; id: number; payload: unknown }) => void

export function installFakeBridge(handlers: Record<string, Handler> = {}) {
  const calls: { command: string; args: Record<string, unknown> | undefined }[] = []
  const listeners = new Map<string, Set<Listener>>()
  let id = 0
  const bridge = {
    calls,
    handlers,
    async invoke(command: string, args?: Record<string, unknown>) {
      calls.push({ command, args })
      const handler = handlers[command]
      if (!handler) throw `Command ${command} not found`
      return handler(args ?? {})
    },
    async listen(event: string, listener: Listener) {
      const set = listeners.get(event) ?? new Set<Listener>()
      listeners.set(event, set)
      set.add(listener)
      return () => void set.delete(listener)
    },
    emit(event: string, payload: unknown) {
      for (const listener of listeners.get(event) ?? []) listener({ event, id: ++id, payload })
    },
    commands: () => calls.map((call) => call.command),
  }
  ;(window as unknown as { __ZENTIL_IPC__?: unknown }).__ZENTIL_IPC__ = bridge
  return bridge
}

export function removeFakeBridge() {
  delete (window as unknown as { __ZENTIL_IPC__?: unknown }).__ZENTIL_IPC__
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
