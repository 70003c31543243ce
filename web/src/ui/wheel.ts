// Wheel input for elements that come and go with views and sessions. The engine restyles the whole
// document each time a wheel listener is added anywhere (tens of ms on a full page), so they take
// their wheel input from one passive listener on the document, added when this module loads, which
// hands each event to the handlers of the elements it is over. Being passive, it cannot stop the
// event's own scrolling.

type Handler = (event: WheelEvent) => void

const over = new Set<{ element: Element; handler: Handler }>()

if (typeof document !== "undefined")
  document.addEventListener(
    "wheel",
    (event) => {
      const target = event.target
      if (!(target instanceof Node)) return
      for (const entry of [...over]) if (entry.element.contains(target)) entry.handler(event)
    },
    { capture: true, passive: true },
  )

/** Calls `handler` with each wheel event over `element` until the answer is called. */
export function onWheelOver(element: Element, handler: Handler): () => void {
  const entry = { element, handler }
  over.add(entry)
  return () => over.delete(entry)
}
