// Heavy page work that takes turns: at most one piece runs between two frames. The session
// page's first screens fill in a few turns a frame, and a page of history that arrives meanwhile
// is stored in a frame of its own, not on top of a fill step (together they made the longest
// frame when a long session opened).

let taken = false
let clearing = 0

function take() {
  taken = true
  if (!clearing && typeof requestAnimationFrame === "function")
    clearing = requestAnimationFrame(() => {
      clearing = 0
      taken = false
    })
}

/** Without a frame for this long (a hidden page draws none) the work runs anyway. */
export const STALL_MS = 250

/**
 * Runs `run` in a task after the next frame, or after a later one while other work took that
 * frame's time. Answers a cancel.
 */
export function afterFrameAlone(run: () => void): () => void {
  let frame = 0
  let task: ReturnType<typeof setTimeout> | undefined
  let stalled: ReturnType<typeof setTimeout> | undefined
  // The frame functions are looked up at each use: a test's page can be torn down under a wait.
  const cancel = () => {
    if (frame && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame)
    frame = 0
    clearTimeout(task)
    clearTimeout(stalled)
  }
  const go = () => {
    cancel()
    take()
    run()
  }
  const wait = () => {
    if (typeof requestAnimationFrame !== "function") {
      task = setTimeout(go, 0)
      return
    }
    clearTimeout(stalled)
    stalled = setTimeout(go, STALL_MS)
    frame = requestAnimationFrame(() => {
      frame = 0
      task = setTimeout(() => (taken ? wait() : go()), 0)
    })
  }
  wait()
  return cancel
}
