// A small event emitter keyed by name (directory), with listeners for all names.

export type Listener<T> = (value: T) => void

export interface Emitter<T> {
  on(name: string, listener: Listener<T>): () => void
  listen(listener: (name: string, value: T) => void): () => void
  emit(name: string, value: T): void
}

export function createEmitter<T>(): Emitter<T> {
  const byName = new Map<string, Set<Listener<T>>>()
  const all = new Set<(name: string, value: T) => void>()
  return {
    on(name, listener) {
      let set = byName.get(name)
      if (!set) byName.set(name, (set = new Set()))
      set.add(listener)
      return () => {
        set.delete(listener)
        if (set.size === 0) byName.delete(name)
      }
    },
    listen(listener) {
      all.add(listener)
      return () => all.delete(listener)
    },
    emit(name, value) {
      for (const listener of [...(byName.get(name) ?? [])]) listener(value)
      for (const listener of [...all]) listener(name, value)
    },
  }
}
