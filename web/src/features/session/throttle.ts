// Values that change at most once per interval: the newest value always arrives in the end.
import { createSignal, onCleanup, type Accessor } from "solid-js"
import { createEffect } from "solid-js"

export function createThrottledValue<T>(source: Accessor<T>, interval: number): Accessor<T> {
  const [value, setValue] = createSignal<T>(source())
  let last = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  createEffect(() => {
    const next = source()
    const wait = last + interval - Date.now()
    if (wait <= 0) {
      clearTimeout(timer)
      timer = undefined
      last = Date.now()
      setValue(() => next)
      return
    }
    if (timer) return
    timer = setTimeout(() => {
      timer = undefined
      last = Date.now()
      setValue(() => source())
    }, wait)
  })
  onCleanup(() => clearTimeout(timer))
  return value
}
