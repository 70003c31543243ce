import { createContext, Show, useContext, type JSX } from "solid-js"

// Every application context: a provider that runs `init` once per mount and,
// unless `gate` is false, renders its children only once the value is ready
// (its `ready` member, or the `gate` function). `wrap` adds what the provider
// shows beside its children; with a `fallback`, `use` outside a provider
// answers it instead of failing. `useOptional` answers undefined there.
// A provider of a value made elsewhere: `init: (props) => props.value`.

type Ready = boolean | (() => boolean) | undefined

export function createSimpleContext<T extends object, P extends object = object>(options: {
  name: string
  init: (props: P) => T
  gate?: boolean | ((value: T) => boolean)
  wrap?: (value: T, children: JSX.Element) => JSX.Element
  fallback?: T
}) {
  const Ctx = createContext<T>()
  const isReady = (value: T) => {
    if (typeof options.gate === "function") return options.gate(value)
    const ready = (value as { ready?: Ready }).ready
    return ready === undefined ? true : typeof ready === "function" ? ready() : ready
  }
  const provider = (props: P & { children?: JSX.Element }) => {
    const value = options.init(props)
    const children = () => (options.gate === false ? props.children : <Show when={isReady(value)}>{props.children}</Show>)
    return <Ctx.Provider value={value}>{options.wrap ? options.wrap(value, children()) : children()}</Ctx.Provider>
  }
  const useOptional = (): T | undefined => useContext(Ctx) ?? options.fallback
  const use = (): T => {
    const value = useOptional()
    if (value === undefined) throw new Error(`${options.name} context must be used within a context provider`)
    return value
  }
  return { provider, use, useOptional }
}
