import { cleanup, configure } from "@solidjs/testing-library"
import { afterEach, vi } from "vitest"

// Without vitest's globals the library does not unmount by itself: a view left mounted keeps its
// timers and effects running after its test, and after the file's environment is gone.
afterEach(() => cleanup())

// Waits for a state get a limit a loaded machine does not miss (the libraries' own is one
// second); each names what it waited for when it gives up. A wait that passes its own limit
// keeps it.
export const STATE_WAIT_MS = 30_000
configure({ asyncUtilTimeout: STATE_WAIT_MS })
const waitFor = vi.waitFor
vi.waitFor = ((callback, options) =>
  waitFor(callback, { timeout: STATE_WAIT_MS, ...(typeof options === "number" ? { timeout: options } : options) })) as typeof vi.waitFor

// jsdom computes no animations but reports an empty animation name, which
// presence helpers read as "still animating"; report "none" as a browser would. (Logic-only
// files run in Node's environment, without a window.)
if (typeof window !== "undefined") {
  const original = window.getComputedStyle.bind(window)
  window.getComputedStyle = ((el: Element, pseudo?: string | null) => {
    const style = original(el, pseudo)
    if (style.animationName) return style
    return new Proxy(style, {
      get: (target, prop) => (prop === "animationName" ? "none" : Reflect.get(target, prop, target)),
    })
  }) as typeof window.getComputedStyle
}
