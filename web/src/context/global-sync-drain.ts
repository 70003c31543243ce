// The re-bootstrap queue: events ask for a server-wide refresh or a directory's reload; requests
// are merged and worked off two directories at a time, never while a configuration reload is
// pending.

export function createDrainQueue(options: {
  paused: () => boolean
  refresh: () => Promise<void>
  reload: (directory: string) => Promise<void>
}) {
  const queued = new Set<string>()
  let refresh = false
  let timer: ReturnType<typeof setTimeout> | undefined
  let draining = false

  function schedule() {
    if (timer !== undefined || draining) return
    timer = setTimeout(() => {
      timer = undefined
      void drain()
    }, 0)
  }

  async function drain() {
    if (draining) return
    draining = true
    try {
      while (!options.paused()) {
        if (refresh) {
          refresh = false
          await options.refresh()
        } else if (queued.size > 0) {
          const take = [...queued].slice(0, 2)
          for (const directory of take) queued.delete(directory)
          await Promise.all(take.map(options.reload))
        } else break
        await new Promise((resolve) => setTimeout(resolve, 0))
      }
    } finally {
      draining = false
    }
    if ((refresh || queued.size > 0) && !options.paused()) schedule()
  }

  return {
    requestRefresh() {
      refresh = true
      schedule()
    },
    requestReload(directory: string) {
      queued.add(directory)
      schedule()
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer)
    },
  }
}
