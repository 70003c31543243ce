// A small event emitter keyed by name (directory, or event type), with listeners for all names.

export type Listener<T> = (value: T) => void

export interface Emitter<T, K extends string = string> {
  on(name: K, listener: Listener<T>): () => void
  listen(listener: (name: K, value: T) => void): () => void
  emit(name: K, value: T): void
}

export function createEmitter<T, K extends string = string>(): Emitter<T, K> {
  const byName = new Map<K, Set<Listener<T>>>()
  const all = new Set<(name: K, value: T) => void>()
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

/** An emitter of a tagged union by its `type`: a listener of one type gets that member of the union. */
export interface UnionEmitter<E extends { type: string }> {
  on<K extends E["type"]>(name: K, listener: Listener<Extract<E, { type: K }>>): () => void
  listen(listener: (name: E["type"], value: E) => void): () => void
  emit(value: E): void
}

export function createUnionEmitter<E extends { type: string }>(): UnionEmitter<E> {
  const inner = createEmitter<E, E["type"]>()
  return {
    // A value is only ever emitted under its own type, so this listener sees only its member.
    on: (name, listener) => inner.on(name, listener as Listener<E>),
    listen: (listener) => inner.listen(listener),
    emit: (value) => inner.emit(value.type, value),
  }
}
