// The store plugin: key-value files in the application's data folder.

import { invoke } from "./invoke"
import type { StoreOptions } from "./plugin-commands"

export type { StoreOptions } from "./plugin-commands"

export class Store {
  private constructor(readonly rid: number) {}

  // Opens (or reuses) the store file of that name.
  static async load(path: string, options?: StoreOptions): Promise<Store> {
    return new Store(await invoke("plugin:store|load", { path, options }))
  }

  // The already opened store of that name, if any.
  static async get(path: string): Promise<Store | null> {
    const rid = await invoke("plugin:store|get_store", { path })
    return rid === null ? null : new Store(rid)
  }

  // Stored values are whatever was saved: the caller checks their shape.
  async get(key: string): Promise<unknown> {
    const [value, exists] = await invoke("plugin:store|get", { rid: this.rid, key })
    return exists ? value : undefined
  }
  set(key: string, value: unknown): Promise<null> {
    return invoke("plugin:store|set", { rid: this.rid, key, value })
  }
  has(key: string): Promise<boolean> {
    return invoke("plugin:store|has", { rid: this.rid, key })
  }
  delete(key: string): Promise<boolean> {
    return invoke("plugin:store|delete", { rid: this.rid, key })
  }
  clear(): Promise<null> {
    return invoke("plugin:store|clear", { rid: this.rid })
  }
  reset(): Promise<null> {
    return invoke("plugin:store|reset", { rid: this.rid })
  }
  keys(): Promise<string[]> {
    return invoke("plugin:store|keys", { rid: this.rid })
  }
  values(): Promise<unknown[]> {
    return invoke("plugin:store|values", { rid: this.rid })
  }
  entries(): Promise<[string, unknown][]> {
    return invoke("plugin:store|entries", { rid: this.rid })
  }
  length(): Promise<number> {
    return invoke("plugin:store|length", { rid: this.rid })
  }
  reload(): Promise<null> {
    return invoke("plugin:store|reload", { rid: this.rid })
  }
  save(): Promise<null> {
    return invoke("plugin:store|save", { rid: this.rid })
  }
  close(): Promise<null> {
    return invoke("plugin:resources|close", { rid: this.rid })
  }
}
