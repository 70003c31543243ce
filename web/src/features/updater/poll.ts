import { createEffect, onCleanup } from "solid-js"
import type { CheckResult } from "../../platform/updater"

// The periodic update check of the application frame: one check as soon as it is switched on,
// then one every ten minutes; an offer is never stacked on an open one.

export const POLL_INTERVAL_MS = 600_000

export interface OfferAnswer {
  install: () => void
  dismiss: () => void
}

export interface UpdatePollDeps {
  /** The settings are loaded. */
  ready: () => boolean
  /** The `updates.startup` setting. */
  enabled: () => boolean
  checkUpdate: () => Promise<CheckResult>
  /** Shows the offer; exactly one of the answers is called when it closes. */
  offer: (found: { version?: string; body?: string }, answer: OfferAnswer) => void
  startDownload: () => void
}

/** Runs inside a reactive owner; its cleanup stops the interval. */
export function createUpdatePoll(deps: UpdatePollDeps) {
  let timer: ReturnType<typeof setInterval> | undefined
  let offerOpen = false

  const stop = () => {
    if (timer !== undefined) clearInterval(timer)
    timer = undefined
  }

  const poll = async () => {
    const result = await deps.checkUpdate().catch((): CheckResult => ({ updateAvailable: false }))
    if (!result.updateAvailable || offerOpen) return
    offerOpen = true
    let answered = false
    const answer = (then?: () => void) => () => {
      if (answered) return
      answered = true
      offerOpen = false
      then?.()
    }
    deps.offer({ version: result.version, body: result.body }, { install: answer(deps.startDownload), dismiss: answer() })
  }

  createEffect(() => {
    if (!deps.ready()) return
    if (!deps.enabled()) {
      stop()
      return
    }
    if (timer !== undefined) return
    void poll()
    timer = setInterval(() => void poll(), POLL_INTERVAL_MS)
  })
  onCleanup(stop)

  return { poll, offerOpen: () => offerOpen }
}
