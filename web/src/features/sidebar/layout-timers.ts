// Timers that live as long as the project frame (the inbox poll, the update check). Features
// register a start function here; the frame starts all of them on mount and runs each returned
// stop function when it goes away.

export type LayoutTimer = () => (() => void) | void

const timers = new Set<LayoutTimer>()

/** Registers a timer; answers a function that unregisters it. */
export function registerLayoutTimer(start: LayoutTimer): () => void {
  timers.add(start)
  return () => timers.delete(start)
}

/** Starts every registered timer; answers the function that stops them all. */
export function startLayoutTimers(): () => void {
  const stops: (() => void)[] = []
  for (const start of timers) {
    try {
      const stop = start()
      if (stop) stops.push(stop)
    } catch (error) {
      console.error("Failed to start a layout timer", error)
    }
  }
  return () => {
    for (const stop of stops.splice(0)) {
      try {
        stop()
      } catch (error) {
        console.error("Failed to stop a layout timer", error)
      }
    }
  }
}
