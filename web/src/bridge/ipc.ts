// The page's only way to the native side: the bridge object the shell installs before the
// page's scripts run (a stand-in provides the same object in browser tests).

export type EventMessage<T = unknown> = { event: string; id: number; payload: T }
export type EventHandler<T = unknown> = (event: EventMessage<T>) => void
export type Unlisten = () => void

export interface ZentilIpc {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: EventHandler): Promise<Unlisten>
  emit(event: string, payload?: unknown): Promise<void>
}

type BridgeHolder = { __ZENTIL_IPC__?: ZentilIpc }

declare global {
  interface Window {
    __ZENTIL_IPC__?: ZentilIpc
  }
}

// The object the shell installed, if any.
export function bridgeObject(target: object | undefined = typeof window === "undefined" ? undefined : window) {
  return (target as BridgeHolder | undefined)?.__ZENTIL_IPC__
}

export function installBridge(bridge: ZentilIpc, target: object = window): void {
  ;(target as BridgeHolder).__ZENTIL_IPC__ = bridge
}

export function ipc(): ZentilIpc {
  const bridge = bridgeObject()
  if (!bridge) throw new Error("The desktop bridge is not available")
  return bridge
}

export function isDesktop(): boolean {
  return bridgeObject() !== undefined
}

// Resolves with the command's value, rejects with its error text.
export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return ipc().invoke(command, args) as Promise<T>
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error))
  }
}

export function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  try {
    return ipc().listen(event, handler as EventHandler)
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error))
  }
}

// Calls the handler for the first event only, then stops listening.
export async function once<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let unlisten: Unlisten | undefined
  let fired = false
  unlisten = await listen<T>(event, (message) => {
    if (fired) return
    fired = true
    unlisten?.()
    handler(message)
  })
  if (fired) unlisten()
  return unlisten
}

export function emit(event: string, payload?: unknown): Promise<void> {
  try {
    return ipc().emit(event, payload)
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error))
  }
}
