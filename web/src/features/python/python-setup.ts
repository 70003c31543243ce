// The Python set-up banner's state and handlers. Created inside the banner component: it starts
// the status check, opens the store and listens to the set-up's progress for the component's life.
import { createEffect, createSignal, on, onCleanup, type Accessor } from "solid-js"
import { commands, type PythonStatus } from "../../bridge/commands"
import { listen } from "../../bridge/ipc"
import { Store } from "../../bridge/store"
import {
  failureText,
  MISSING_STATUS,
  NEVER_REMIND_KEY,
  PROGRESS_EVENT,
  setupDialogShown,
  statusCardShown,
  STORE_FILE,
  TOAST_MS,
  TOAST_SHOWN_KEY,
  type BannerView,
  type PythonSetupProgress,
} from "./python-setup-state"

export interface KeyValueStore {
  get(key: string): Promise<unknown>
  set(key: string, value: unknown): Promise<unknown>
  save(): Promise<unknown>
}

export interface PythonSetupDeps {
  checkStatus(): Promise<PythonStatus>
  setup(): Promise<PythonStatus>
  cancel(): Promise<unknown>
  openStore(): Promise<KeyValueStore>
  onProgress(handler: (progress: PythonSetupProgress) => void): Promise<() => void>
  log: Pick<Console, "error">
}

export const nativePythonDeps: PythonSetupDeps = {
  checkStatus: () => commands.checkPythonStatus(),
  setup: () => commands.setupPythonEnv(),
  cancel: () => commands.cancelPythonSetup(),
  openStore: () => Store.load(STORE_FILE),
  onProgress: (handler) => listen<PythonSetupProgress>(PROGRESS_EVENT, (event) => handler(event.payload)),
  log: console,
}

const CANCELLED_TEXT = "安装已取消"

export function createPythonSetup(deps: PythonSetupDeps, forceShow: Accessor<boolean>) {
  const [status, setStatus] = createSignal<PythonStatus>()
  const [installing, setInstalling] = createSignal(false)
  const [lastProgress, setLastProgress] = createSignal<PythonSetupProgress | null>(null)
  const [dismissed, setDismissed] = createSignal(false)
  const [errorText, setErrorText] = createSignal<string | null>(null)
  const [doneReceived, setDoneReceived] = createSignal(false)
  const [cancelling, setCancelling] = createSignal(false)
  const [toastVisible, setToastVisible] = createSignal(false)
  const [pythonStore, setPythonStore] = createSignal<KeyValueStore | null>(null)
  const [forced, setForced] = createSignal(false)

  // The running set-up was cancelled: the shell stops it, so its failure that follows is the cancel.
  let cancelledRun = false
  let disposed = false
  let unlisten: (() => void) | undefined
  let toastTimer: ReturnType<typeof setTimeout> | undefined
  let toastChecking = false
  onCleanup(() => {
    disposed = true
    unlisten?.()
    clearTimeout(toastTimer)
  })

  async function requestStatus() {
    try {
      const next = await deps.checkStatus()
      if (!disposed) setStatus(next)
    } catch (error) {
      deps.log.error("[PythonSetup] checkPythonStatus failed:", error)
      if (!disposed) setStatus({ ...MISSING_STATUS })
    }
  }

  function applyProgress(progress: PythonSetupProgress) {
    if (disposed || !progress || typeof progress !== "object") return
    setLastProgress(progress)
    if (progress.done === true) setDoneReceived(true)
    if (progress.stage === "cancelled") {
      cancelledRun = true
      setInstalling(false)
      setCancelling(false)
      setErrorText(CANCELLED_TEXT)
    }
  }

  async function start() {
    void requestStatus()
    try {
      const store = await deps.openStore()
      if (disposed) return
      setPythonStore(store)
      if (await store.get(NEVER_REMIND_KEY)) setDismissed(true)
    } catch (error) {
      deps.log.error("[PythonSetup] Failed to load store:", error)
    }
    if (disposed) return
    try {
      const stop = await deps.onProgress(applyProgress)
      if (disposed) stop()
      else unlisten = stop
    } catch (error) {
      deps.log.error("[PythonSetup] Failed to listen to the set-up's progress:", error)
    }
  }

  async function store(key: string) {
    const held = pythonStore()
    if (!held) return
    await held.set(key, true)
    await held.save()
  }

  // The ready toast: once per store file, the first time Python is seen installed.
  createEffect(
    on([status, pythonStore], async ([current, held]) => {
      if (!current?.installed || !held || toastChecking) return
      toastChecking = true
      try {
        if (await held.get(TOAST_SHOWN_KEY)) return
        if (disposed) return
        setToastVisible(true)
        await store(TOAST_SHOWN_KEY)
        clearTimeout(toastTimer)
        toastTimer = setTimeout(() => setToastVisible(false), TOAST_MS)
      } catch (error) {
        deps.log.error("[PythonSetup] Failed to record the ready notice:", error)
      } finally {
        toastChecking = false
      }
    }),
  )

  // The help menu's entry.
  createEffect(
    on(forceShow, (force) => {
      if (!force) return
      setDismissed(false)
      setErrorText(null)
      setForced(true)
      void requestStatus()
    }),
  )

  async function handleInstall() {
    setInstalling(true)
    setErrorText(null)
    setDoneReceived(false)
    setCancelling(false)
    cancelledRun = false
    try {
      await deps.setup()
      void requestStatus()
    } catch (error) {
      if (cancelledRun) setErrorText(CANCELLED_TEXT)
      else if (!cancelling()) setErrorText(failureText(error))
    } finally {
      setInstalling(false)
      setCancelling(false)
    }
  }

  async function handleCancel() {
    setCancelling(true)
    try {
      await deps.cancel()
      cancelledRun = true
      setInstalling(false)
      setErrorText(CANCELLED_TEXT)
    } catch (error) {
      deps.log.error("Failed to cancel:", error)
      setErrorText("取消失败")
    } finally {
      setCancelling(false)
    }
  }

  function handleRemindLater() {
    setDismissed(true)
    setForced(false)
    setErrorText(null)
  }

  function handleNeverRemind() {
    handleRemindLater()
    void store(NEVER_REMIND_KEY).catch((error) => deps.log.error("[PythonSetup] Failed to save:", error))
  }

  function handlePrimary() {
    if (errorText() !== null) setErrorText(null)
    void handleInstall()
  }

  const view = (): BannerView => ({
    status: status(),
    installing: installing(),
    dismissed: dismissed(),
    errorText: errorText(),
    doneReceived: doneReceived(),
    forced: forced(),
  })

  void start()

  return {
    status,
    installing,
    lastProgress,
    errorText,
    cancelling,
    toastVisible,
    dialogShown: () => setupDialogShown(view()),
    cardShown: () => statusCardShown(view()),
    handleInstall,
    handleCancel,
    handleRemindLater,
    handleClose: handleRemindLater,
    handleNeverRemind,
    handlePrimary,
    closeCard: () => setForced(false),
    closeToast: () => {
      clearTimeout(toastTimer)
      setToastVisible(false)
    },
  }
}

export type PythonSetup = ReturnType<typeof createPythonSetup>
