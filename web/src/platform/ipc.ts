// The page's door to the native side. Everything here goes through
// `window.__ZENTIL_IPC__`; swap this module for the bridge's own `ipc` module
// once it exists, the rest of the platform layer only imports these two names.

export type Unlisten = () => void

export interface IpcObject {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  listen?(event: string, handler: (payload: unknown) => void): Promise<Unlisten> | Unlisten
}

declare global {
  interface Window {
    __ZENTIL_IPC__?: IpcObject
  }
}

export function ipcAvailable(): boolean {
  return typeof window !== "undefined" && !!window.__ZENTIL_IPC__
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const ipc = typeof window !== "undefined" ? window.__ZENTIL_IPC__ : undefined
  if (!ipc) return Promise.reject(new Error(`No desktop bridge for "${command}"`))
  return ipc.invoke(command, args ?? {}) as Promise<T>
}

export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const ipc = typeof window !== "undefined" ? window.__ZENTIL_IPC__ : undefined
  if (!ipc?.listen) return () => {}
  return await ipc.listen(event, handler)
}

/** Error text of a rejected command: the bridge rejects with a plain text or an Error. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err
  if (err instanceof Error) return err.message
  return String(err)
}
