import { createContext, Show, useContext, type JSX } from "solid-js"

// Every application context: a provider that runs `init` once per mount and,
// unless `gate` is false, renders its children only once the value is ready.

type Ready = boolean | (() => boolean) | undefined

export function createSimpleContext<T extends object, P extends object = object>(options: {
  name: string
  init: (props: P) => T
  gate?: boolean
}) {
  const Ctx = createContext<T>()
  const isReady = (value: T) => {
    const ready = (value as { ready?: Ready }).ready
    return ready === undefined ? true : typeof ready === "function" ? ready() : ready
  }
  const provider = (props: P & { children?: JSX.Element }) => {
    const value = options.init(props)
    return (
      <Ctx.Provider value={value}>
        {options.gate === false ? props.children : <Show when={isReady(value)}>{props.children}</Show>}
      </Ctx.Provider>
    )
  }
  const use = (): T => {
    const value = useContext(Ctx)
    if (value === undefined) throw new Error(`${options.name} context must be used within a context provider`)
    return value
  }
  return { provider, use }
}
