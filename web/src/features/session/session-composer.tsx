// The composer of the session page: the prompt editor with the agent and
// model controls, bound to the route's directory and session, plus the
// session's commands.
import { useNavigate } from "@solidjs/router"
import { createMemo, Show } from "solid-js"
import { reconcile } from "solid-js/store"
import { useSync } from "../../context/directory-sync"
import { useGlobalSDK } from "../../context/global-sdk"
import { useLanguage } from "../../context/language"
import { LocalProvider, useLocal } from "../../context/models-local"
import { useProviders } from "../../context/providers"
import { directoryPath } from "../../context/routes-directory"
import { useSDK } from "../../context/sdk"
import { useCommand } from "../../context/command"
import { TooltipKeybind } from "../../ui/controls"
import { Icon } from "../../ui/icon"
import { useOptionalSessionData } from "./data"
import { useDialog } from "../../ui/dialog-stack"
import { showToast } from "../../ui/toast"
import { DialogManageModels, DialogSelectModel } from "../models/model-list"
import { ModelControls } from "../models/model-selector"
import { openProviderDialog } from "../providers/provider-dialogs"
import { useSessionCommands } from "../session-header/session-commands"
import { DialogCreateSkill } from "../prompt/create-skill-dialog"
import { promptHistories } from "../prompt/history-store"
import { PromptInput, type PromptInputApi } from "../prompt/prompt-input"
import { promptStores } from "../prompt/prompt-store"
import { abortSession, handleSubmit, type SubmitDeps } from "../prompt/submit"

export function SessionComposer(props: { sessionID: () => string | undefined; onSubmit?: () => void; ref?: (api: PromptInputApi) => void }) {
  const sync = useSync()
  return (
    <LocalProvider sync={sync}>
      <Show when={`${sync.directory()}\n${props.sessionID() ?? ""}`} keyed>
        <Composer sessionID={props.sessionID} onSubmit={props.onSubmit} ref={props.ref} />
      </Show>
    </LocalProvider>
  )
}

function Composer(props: { sessionID: () => string | undefined; onSubmit?: () => void; ref?: (api: PromptInputApi) => void }) {
  const sync = useSync()
  const sdk = useSDK()
  const local = useLocal()
  const providers = useProviders()
  const dialog = useDialog()
  const navigate = useNavigate()
  const language = useLanguage()
  const t = (key: string) => language.t(key) ?? key
  const directory = sdk.directory()
  const sessionID = props.sessionID()
  const prompt = promptStores().get(directory, sessionID)
  const histories = promptHistories()
  let api: PromptInputApi | undefined

  const working = createMemo(() => {
    const id = props.sessionID()
    return !!id && (sync.data.session_status[id]?.type ?? "idle") !== "idle"
  })

  const globalSDK = useGlobalSDK()
  // Skills go to the server's own skills folder; this directory's list is fetched again after.
  const openCreateSkill = () =>
    dialog.show(() => (
      <DialogCreateSkill
        create={(skill) => globalSDK.client.app.skillCreate(skill)}
        onCreated={() => {
          void sdk
            .client()
            .command.list()
            .then((r) => sync.set("command", reconcile(r.data ?? [], { key: "name" })))
            .catch(() => {})
        }}
      />
    ))
  const onConnect = (providerID?: string) => openProviderDialog(dialog, providerID)
  const openModelDialog = () => dialog.show(() => <DialogSelectModel local={local} onConnect={() => onConnect()} />)

  useSessionCommands({
    sessionID: props.sessionID,
    sync,
    local,
    prompt: () => prompt.current(),
    setPrompt: (p) => (api ? api.restore(p, "normal") : prompt.set(p)),
    clearPrompt: () => api?.clear(),
    openModelDialog,
    openManageModels: () => dialog.show(() => <DialogManageModels local={local} onConnect={() => onConnect()} />),
  })

  // The submit that holds the guard (0: none). Enter is ignored only until that prompt's text is
  // taken from the editor, so a quick second Enter cannot send the same text twice.
  let sending = 0
  let submits = 0
  const deps = (token: number): SubmitDeps => ({
    directory,
    client: sdk.client(),
    sync,
    prompt,
    sessionID: props.sessionID,
    agent: () => local.agent.current()?.name,
    model: () => local.model.currentKey(),
    variant: () => local.model.variant.current(),
    commands: () => sync.data.command.map((c) => c.name),
    history: (mode) => histories[mode],
    navigate: (id) => navigate(directoryPath(directory, id)),
    onSubmit: props.onSubmit,
    clearInput: () => {
      api?.clear()
      // the text is taken: the next Enter sends the next prompt, even while this one is in flight
      if (sending === token) sending = 0
    },
    restoreInput: (p, mode) => api?.restore(p, mode),
    working,
    toast: (title, description) => showToast({ variant: "error", title, description }),
    t,
  })

  const submit = (mode: "normal" | "shell") => {
    if (sending) return
    const token = ++submits
    sending = token
    void handleSubmit(deps(token), mode).finally(() => {
      if (sending === token) sending = 0
    })
  }

  return (
    <PromptInput
      prompt={prompt}
      histories={histories}
      agents={() => sync.data.agent}
      commands={() => sync.data.command}
      onCreateSkill={openCreateSkill}
      searchFiles={async (query) => {
        const reply = await sdk.client().find.files({ query, dirs: "true", limit: 50 })
        return reply.data ?? []
      }}
      working={working}
      hasSession={() => !!props.sessionID()}
      onSubmit={submit}
      onAbort={() => {
        const id = props.sessionID()
        if (id) void abortSession({ client: sdk.client(), directory }, id)
      }}
      ref={(a) => {
        api = a
        props.ref?.(a)
      }}
      controls={
        <>
          <ModelControls local={local} paid={() => providers.paid().length > 0} popular={() => providers.popular()} onConnect={onConnect} />
          <AutoAcceptToggle hasSession={() => !!props.sessionID()} />
        </>
      }
    />
  )
}

/** The prompt bar's switch for auto-accepting edits, shown while the project asks before edits. */
function AutoAcceptToggle(props: { hasSession: () => boolean }) {
  const data = useOptionalSessionData()
  const command = useCommand()
  const language = useLanguage()
  const t = (key: string) => language.t(key) ?? key
  const auto = () => (props.hasSession() && data?.autoAccept?.available() ? data.autoAccept : undefined)
  return (
    <Show when={auto()}>
      {(a) => {
        const title = () => t(a().on() ? "command.permissions.autoaccept.disable" : "command.permissions.autoaccept.enable")
        return (
          <TooltipKeybind title={title()} keybind={command.keybind("permissions.autoaccept")}>
            <button
              type="button"
              data-action="prompt-autoaccept"
              aria-label={title()}
              aria-pressed={a().on()}
              data-on={a().on() ? "" : undefined}
              onClick={() => a().toggle()}
            >
              <Icon name="pencil-line" size="small" />
            </button>
          </TooltipKeybind>
        )
      }}
    </Show>
  )
}
