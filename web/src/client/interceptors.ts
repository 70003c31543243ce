// Ordered interceptor lists. Ejected entries leave an empty slot so that the
// indices handed out by `use` stay valid.

export class Interceptors<F extends (...args: never[]) => unknown> {
  private fns: (F | null)[] = []

  get list(): readonly (F | null)[] {
    return this.fns
  }

  use(fn: F): number {
    this.fns.push(fn)
    return this.fns.length - 1
  }

  private indexOf(id: number | F): number {
    if (typeof id === "number") return this.fns[id] ? id : -1
    return this.fns.indexOf(id)
  }

  exists(id: number | F): boolean {
    return this.indexOf(id) !== -1
  }

  eject(id: number | F): void {
    const index = this.indexOf(id)
    if (index !== -1) this.fns[index] = null
  }

  update(id: number | F, fn: F): number | F | false {
    const index = this.indexOf(id)
    if (index === -1) return false
    this.fns[index] = fn
    return id
  }

  clear(): void {
    this.fns = []
  }

  active(): F[] {
    return this.fns.filter((fn): fn is F => fn !== null)
  }
}
