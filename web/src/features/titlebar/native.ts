// The calls this folder makes to the desktop, through the bridge object the shell installs
// before the page's scripts run. Without a bridge (a plain browser) every call rejects and the
// callers carry on, as they do after any failure of the native side.

export type NativeEvent<T = unknown> = { event: string; id: number; payload: T }
type Unlisten = () => void

interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten>
}

function bridge(): Bridge | undefined {
  if (typeof window === "undefined") return undefined
  return (window as unknown as { __ZENTIL_IPC__?: Bridge }).__ZENTIL_IPC__
}

export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const target = bridge()
  if (!target) return Promise.reject(`No desktop bridge for ${command}`)
  try {
    return target.invoke(command, args) as Promise<T>
  } catch (error) {
    return Promise.reject(error)
  }
}

export function listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<Unlisten> {
  const target = bridge()
  if (!target) return Promise.reject(`No desktop bridge for ${event}`)
  try {
    return target.listen(event, handler as (event: NativeEvent) => void)
  } catch (error) {
    return Promise.reject(error)
  }
}

// Window commands act on the main window, the only one the application has.
export const windowCommand = <T = null>(command: string) => invoke<T>(`plugin:window|${command}`, { label: "main" })
