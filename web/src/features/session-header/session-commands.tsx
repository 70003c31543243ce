// The session's commands in the command registry: undo and redo of the last
// exchange, compact, fork, share, and the agent and model switches.
import { useNavigate } from "@solidjs/router"
import { createEffect, createMemo, createRoot, createSignal } from "solid-js"
import type { Message, Session } from "../../client/types"
import { useCommand, type CommandOption } from "../../context/command"
import type { DirectorySync } from "../../context/directory-sync-store"
import { useLanguage } from "../../context/language"
import type { Local } from "../../context/models-local"
import { directoryPath } from "../../context/routes-directory"
import { useSDK } from "../../context/sdk"
import { Dialog } from "../../ui/dialog"
import { List } from "../../ui/list"
import { useDialog } from "../../ui/dialog-stack"
import { showToast } from "../../ui/toast"
import { promptText, type Prompt } from "../prompt/parts"
import { promptStores } from "../prompt/prompt-store"
import { extractPromptFromParts } from "../prompt/request"
import { sessionCommand } from "./command-entry"
import { previousUser, redoStep, undoTarget } from "./revert"

export interface SessionCommandDeps {
  sessionID: () => string | undefined
  sync: DirectorySync
  local: Local
  prompt: () => Prompt
  setPrompt: (prompt: Prompt) => void
  clearPrompt: () => void
  setActiveMessage?: (id: string | undefined) => void
  openModelDialog: () => void
  openManageModels: () => void
}

const visibleUserMessages = (messages: Message[] | undefined, revert: string | undefined) =>
  (messages ?? []).filter((m) => m.role === "user" && (!revert || m.id < revert))

export function useSessionCommands(deps: SessionCommandDeps) {
  const command = useCommand()
  const sdk = useSDK()
  const dialog = useDialog()
  const navigate = useNavigate()
  const language = useLanguage()
  const t = (key: string) => language.t(key) ?? key

  const session = createMemo<Session | undefined>(() => {
    const id = deps.sessionID()
    return id ? deps.sync.session.get(id) : undefined
  })
  const revertPoint = () => (session()?.revert as { messageID?: string } | undefined)?.messageID
  const userIDs = () => (deps.sync.data.message[deps.sessionID() ?? ""] ?? []).filter((m) => m.role === "user").map((m) => m.id)
  const visibleUsers = () => visibleUserMessages(deps.sync.data.message[deps.sessionID() ?? ""], revertPoint())
  const idle = () => (deps.sync.data.session_status[deps.sessionID() ?? ""]?.type ?? "idle") === "idle"
  const client = () => sdk.client()
  const directory = () => sdk.directory()
  const promptOf = (messageID: string) =>
    extractPromptFromParts(deps.sync.data.part[messageID] ?? [], { directory: directory(), attachmentName: t("common.attachment") })

  async function undo() {
    const sessionID = deps.sessionID()
    if (!sessionID) return
    if (!idle()) {
      await client().session.abort({ sessionID }).catch(() => {})
      // The server stays busy until the stopped turn has wound down; a revert before that is refused.
      await whenTrue(idle, ABORT_SETTLE_MS)
    }
    const target = undoTarget(userIDs(), revertPoint())
    if (!target) return
    await client().session.revert({ sessionID, messageID: target })
    deps.setPrompt(promptOf(target))
    deps.setActiveMessage?.(previousUser(userIDs(), target))
  }

  async function redo() {
    const sessionID = deps.sessionID()
    const point = revertPoint()
    if (!sessionID || !point) return
    const step = redoStep(userIDs(), point)
    if (step.kind === "unrevert") {
      const before = JSON.stringify(deps.prompt())
      await client().session.unrevert({ sessionID })
      // Whatever was typed while the request ran is the user's new draft, not the undone text.
      if (JSON.stringify(deps.prompt()) === before) deps.clearPrompt()
    } else await client().session.revert({ sessionID, messageID: step.messageID })
    deps.setActiveMessage?.(step.active)
  }

  async function compact() {
    const sessionID = deps.sessionID()
    const model = deps.local.model.current()
    if (!sessionID) return
    if (!model) {
      showToast({ title: t("toast.model.none.title"), description: t("toast.model.none.description") })
      return
    }
    await client().session.summarize({ sessionID, providerID: model.provider.id, modelID: model.id })
  }

  async function share() {
    const sessionID = deps.sessionID()
    if (!sessionID) return
    let url: string | undefined
    try {
      const reply = await client().session.share({ sessionID })
      url = reply.data?.share?.url
    } catch {
      showToast({ variant: "error", title: t("toast.session.share.failed.title"), description: t("toast.session.share.failed.description") })
      return
    }
    try {
      await navigator.clipboard.writeText(url ?? "")
    } catch {
      showToast({ variant: "error", title: t("toast.session.share.copyFailed.title") })
      return
    }
    showToast({ variant: "success", title: t("toast.session.share.success.title"), description: t("toast.session.share.success.description") })
  }

  async function unshare() {
    const sessionID = deps.sessionID()
    if (!sessionID) return
    try {
      await client().session.unshare({ sessionID })
      showToast({ variant: "success", title: t("toast.session.unshare.success.title"), description: t("toast.session.unshare.success.description") })
    } catch {
      showToast({ variant: "error", title: t("toast.session.unshare.failed.title"), description: t("toast.session.unshare.failed.description") })
    }
  }

  async function fork(messageID: string) {
    const sessionID = deps.sessionID()
    if (!sessionID) return
    const prompt = promptOf(messageID)
    const reply = await client().session.fork({ sessionID, messageID })
    const created = reply.data
    if (!created?.id) return
    // The text goes into the new session's own prompt, which its composer shows once it opens;
    // this composer belongs to the session forked from.
    const target = promptStores().get(directory(), created.id)
    await whenTrue(target.ready)
    target.set(prompt, promptText(prompt).length)
    navigate(directoryPath(directory(), created.id))
  }

  const run = (action: () => Promise<void>) => () => {
    action().catch((error: unknown) =>
      showToast({ variant: "error", title: t("common.requestFailed"), description: error instanceof Error ? error.message : String((error as { data?: { message?: string } })?.data?.message ?? "") }),
    )
  }

  const sharingOff = () => deps.sync.data.config?.share === "disabled"
  const c = (id: string, extra: Partial<CommandOption>) => sessionCommand(language.t, id, extra)

  command.register(() => {
    const none = !deps.sessionID()
    const noUser = none || visibleUsers().length === 0
    const list: CommandOption[] = [
      c("session.new", {
        category: t("command.category.session"),
        keybind: "mod+shift+s",
        slash: "new",
        onSelect: () => navigate(`${directoryPath(directory())}/session`),
      }),
      c("session.undo", { category: t("command.category.session"), slash: "undo", disabled: noUser, onSelect: run(undo) }),
      c("session.redo", { category: t("command.category.session"), slash: "redo", disabled: none || !revertPoint(), onSelect: run(redo) }),
      c("session.compact", { category: t("command.category.session"), slash: "compact", disabled: noUser, onSelect: run(compact) }),
      c("session.fork", {
        category: t("command.category.session"),
        slash: "fork",
        disabled: noUser,
        onSelect: () => dialog.show(() => <DialogFork messages={visibleUsers()} text={(id) => forkText(deps.sync, id)} onChoose={(id) => run(() => fork(id))()} />),
      }),
      c("model.choose", { category: t("command.category.model"), keybind: "mod+'", slash: "model", onSelect: deps.openModelDialog }),
      c("agent.cycle", { category: t("command.category.agent"), keybind: "mod+.", slash: "agent", onSelect: () => deps.local.agent.move(1) }),
      c("agent.cycle.reverse", { category: t("command.category.agent"), keybind: "shift+mod+.", onSelect: () => deps.local.agent.move(-1) }),
      c("model.variant.cycle", { category: t("command.category.model"), keybind: "shift+mod+d", onSelect: () => deps.local.model.variant.cycle() }),
      { id: "model.manage", title: t("dialog.model.manage"), category: t("command.category.model"), onSelect: deps.openManageModels },
    ]
    if (!sharingOff()) {
      const shared = !!session()?.share?.url
      list.push(
        c("session.share", { category: t("command.category.session"), slash: "share", disabled: none || shared, onSelect: run(share) }),
        c("session.unshare", { category: t("command.category.session"), slash: "unshare", disabled: none || !shared, onSelect: run(unshare) }),
      )
    }
    return list
  })

  return { undo, redo, compact, share, unshare, fork }
}

/** How long an undo waits for a stopped turn to end before it tries the revert anyway. */
const ABORT_SETTLE_MS = 15_000

/** Resolves once `flag` holds, or after `limit` ms when one is given. */
export function whenTrue(flag: () => boolean, limit?: number): Promise<void> {
  return new Promise((resolve) =>
    createRoot((dispose) => {
      let finished = false
      const timer = limit === undefined ? undefined : setTimeout(done, limit)
      function done() {
        if (finished) return
        finished = true
        clearTimeout(timer)
        dispose()
        resolve()
      }
      createEffect(() => {
        if (flag()) queueMicrotask(done)
      })
    }),
  )
}

function forkText(sync: DirectorySync, messageID: string): string | undefined {
  const part = (sync.data.part[messageID] ?? []).find((p) => p.type === "text" && !p.synthetic && !p.ignored)
  const text = typeof part?.text === "string" ? part.text : undefined
  return text?.replace(/\r?\n/g, " ").slice(0, 200)
}

/** Keys typed in a list's search field that move or choose in the list below it. */
export function forwardListKeys(event: KeyboardEvent & { currentTarget: HTMLElement }, list: () => Element | null | undefined) {
  if (event.isComposing) return
  const ctrl = event.ctrlKey && (event.key.toLowerCase() === "n" || event.key.toLowerCase() === "p")
  if (!ctrl && !["ArrowDown", "ArrowUp", "Enter"].includes(event.key)) return
  event.preventDefault()
  list()?.dispatchEvent(new KeyboardEvent("keydown", { key: event.key, ctrlKey: event.ctrlKey, bubbles: true }))
}

type ForkRow = { id: string; text: string; time: number }

export function DialogFork(props: { messages: Message[]; text: (id: string) => string | undefined; onChoose: (id: string) => void }) {
  const { t, locale } = useLanguage()
  const dialog = useDialog()
  const [search, setSearch] = createSignal("")
  const rows = createMemo(() =>
    [...props.messages]
      .reverse()
      .map((m) => ({ id: m.id, text: props.text(m.id), time: m.time?.created }))
      .filter((r): r is ForkRow => !!r.text),
  )
  const choose = (row: ForkRow) => {
    dialog.close()
    props.onChoose(row.id)
  }
  let box: HTMLDivElement | undefined
  return (
    <Dialog title={t("command.session.fork")}>
      <div ref={box} data-component="dialog-fork" class="flex min-h-0 flex-col gap-2">
        <input
          data-slot="fork-search"
          autofocus
          placeholder={t("common.search.placeholder")}
          value={search()}
          onInput={(e) => setSearch(e.currentTarget.value)}
          onKeyDown={(e) => forwardListKeys(e, () => box?.querySelector('[data-component="list"]'))}
        />
        <div data-slot="fork-list" class="min-h-0 overflow-auto">
          <List<ForkRow>
            items={rows()}
            key={(row) => row.id}
            filterKeys={["text"]}
            search={search()}
            emptyMessage={t("dialog.fork.empty")}
            onSelect={choose}
          >
            {(row, active) => (
              <button type="button" tabIndex={-1} data-message={row.id} data-active={active() ? "" : undefined} class="flex w-full items-center gap-2 px-2 py-1 text-left">
                <span class="min-w-0 flex-1 truncate">{row.text}</span>
                <time class="text-[var(--text-weak)]">{new Date(row.time).toLocaleTimeString(locale(), { timeStyle: "short" })}</time>
              </button>
            )}
          </List>
        </div>
      </div>
    </Dialog>
  )
}
