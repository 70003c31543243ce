// Sending what the composer holds: a prompt, a project command or a shell
// command. The user's message shows at once; any failure takes it back and
// returns the text, the mode and the consumed comments to the composer.
import { produce } from "solid-js/store"
import type { AgentryClient } from "../../client/sdk"
import type { Part } from "../../client/types"
import type { DirectorySync } from "../../context/directory-sync-store"
import { removeById } from "../../context/global-sync-events"
import type { ModelKey } from "../../context/models-state"
import { generateID } from "./id"
import { clonePrompt, imagesOf, promptText, type Prompt } from "./parts"
import type { PromptSession } from "./prompt-store"
import { buildRequestParts, errorMessage, matchCommand, type ContextItem } from "./request"

export const WORKSPACE_WAIT_MS = 300_000

export type Readiness =
  | { status: "ready" }
  | { status: "failed"; message: string }

export interface WorkspaceReadiness {
  pending(directory: string): boolean
  wait(directory: string): Promise<Readiness>
}

/** Prompts waiting for their workspace, by session. */
const pendingWaits = new Map<string, { abort: () => void; cleanup: () => void }>()

export interface SubmitDeps {
  directory: string
  client: AgentryClient
  sync: Pick<DirectorySync, "data" | "set" | "session">
  prompt: PromptSession
  sessionID: () => string | undefined
  agent: () => string | undefined
  model: () => ModelKey | undefined
  variant: () => string | undefined
  commands: () => string[]
  history: (mode: "normal" | "shell") => { push(prompt: Prompt): void }
  navigate: (sessionID: string) => void
  onSubmit?: () => void
  /** Empties the editor (normal mode, lists closed). */
  clearInput: () => void
  /** Puts parts and mode back into the editor, caret at the end. */
  restoreInput: (prompt: Prompt, mode: "normal" | "shell") => void
  working: () => boolean
  toast: (title: string, description?: string) => void
  t: (key: string) => string
  readiness?: WorkspaceReadiness
  timeoutMs?: number
}

function setStatus(sync: SubmitDeps["sync"], sessionID: string, type: "idle" | "busy") {
  sync.set("session_status", sessionID, { type })
}

export async function abortSession(deps: Pick<SubmitDeps, "client" | "directory">, sessionID: string) {
  const wait = pendingWaits.get(sessionID)
  if (wait) {
    wait.abort()
    return
  }
  await deps.client.session.abort({ sessionID, directory: deps.directory }).catch(() => {})
}

export async function handleSubmit(deps: SubmitDeps, mode: "normal" | "shell"): Promise<void> {
  const prompt = clonePrompt(deps.prompt.current())
  const text = promptText(prompt)
  const images = imagesOf(prompt)
  const current = deps.sessionID()
  if (!text.trim() && images.length === 0) {
    if (current && deps.working()) await abortSession(deps, current)
    return
  }
  const model = deps.model()
  const agent = deps.agent()
  if (!model || !agent) {
    deps.toast(deps.t("prompt.toast.modelAgentRequired.title"), deps.t("prompt.toast.modelAgentRequired.description"))
    return
  }
  deps.history(mode).push(prompt)

  const directory = deps.directory
  let sessionID = current
  if (!sessionID) {
    try {
      const created = await deps.client.session.create({ directory })
      sessionID = created.data?.id
      if (!sessionID) throw new Error(deps.t("common.requestFailed"))
    } catch (error) {
      deps.toast(deps.t("prompt.toast.sessionCreateFailed.title"), errorMessage(error, deps.t("common.requestFailed")))
      return
    }
    deps.navigate(sessionID)
  }
  deps.onSubmit?.()
  const variant = deps.variant()
  const failed = (key: string, error: unknown) => deps.toast(deps.t(key), errorMessage(error, deps.t("common.requestFailed")))

  if (mode === "shell") {
    deps.clearInput()
    try {
      await deps.client.session.shell({ sessionID, directory, agent, model, command: text })
    } catch (error) {
      failed("prompt.toast.shellSendFailed.title", error)
      deps.restoreInput(prompt, "shell")
    }
    return
  }

  const command = matchCommand(text, deps.commands())
  if (command) {
    deps.clearInput()
    try {
      await deps.client.session.command({
        sessionID,
        directory,
        command: command.command,
        arguments: command.arguments,
        agent,
        model: `${model.providerID}/${model.modelID}`,
        variant,
        parts: images.map((img) => ({ id: generateID("part"), type: "file", mime: img.mime, url: img.dataUrl, filename: img.filename })),
      })
    } catch (error) {
      failed("prompt.toast.commandSendFailed.title", error)
      deps.restoreInput(prompt, "normal")
    }
    return
  }

  const context = deps.prompt.context.items().map((i) => JSON.parse(JSON.stringify(i))) as ContextItem[]
  const parts = buildRequestParts({ prompt, context, directory, newID: () => generateID("part") })
  const messageID = generateID("message")
  const consumed = context.filter((i) => i.comment?.trim())
  for (const item of consumed) deps.prompt.context.remove(item.key)
  deps.clearInput()

  const sid = sessionID
  deps.sync.session.addOptimisticMessage({
    sessionID: sid,
    messageID,
    agent,
    model,
    parts: parts.map((p) => ({ ...p, sessionID: sid, messageID }) as Part),
  })
  const restore = () => {
    pendingWaits.delete(sid)
    setStatus(deps.sync, sid, "idle")
    deps.sync.set(
      produce((draft) => {
        removeById(draft.message[sid], messageID)
        delete draft.part[messageID]
      }),
    )
    for (const item of consumed) deps.prompt.context.add(item)
    deps.restoreInput(prompt, "normal")
  }

  if (deps.readiness?.pending(directory)) {
    setStatus(deps.sync, sid, "busy")
    let aborted = false
    let timer: ReturnType<typeof setTimeout> | undefined
    const result = await new Promise<Readiness>((resolve) => {
      pendingWaits.set(sid, {
        abort: () => {
          aborted = true
          resolve({ status: "failed", message: "aborted" })
        },
        cleanup: restore,
      })
      timer = setTimeout(
        () => resolve({ status: "failed", message: deps.t("workspace.error.stillPreparing") }),
        deps.timeoutMs ?? WORKSPACE_WAIT_MS,
      )
      deps.readiness!.wait(directory).then(resolve, (error) => resolve({ status: "failed", message: errorMessage(error, "failed") }))
    })
    clearTimeout(timer)
    pendingWaits.delete(sid)
    if (aborted) {
      restore()
      return
    }
    if (result.status === "failed") {
      failed("prompt.toast.promptSendFailed.title", new Error(result.message))
      restore()
      return
    }
  }

  try {
    await deps.client.session.prompt({ sessionID: sid, directory, agent, model, messageID, parts, variant })
  } catch (error) {
    failed("prompt.toast.promptSendFailed.title", error)
    restore()
  }
}
