// A session of the project. Without an id the route stands for a new session: the welcome view
// above the composer.
import { useNavigate, useParams } from "@solidjs/router"
import { directoryPath } from "../../context/routes-directory"
import { SessionTitleRow } from "../../features/session-header/session-header"
import { lazy, Show } from "solid-js"
import { useGlobalSync } from "../../context/global-sync"
import { useSDK } from "../../context/sdk"
import { SidebarFiles } from "../../features/file-tree/sidebar-files"
import { SessionSidePanel } from "../../features/files/side-panel"
import { NewSessionView } from "../../features/onboarding/new-session-view"
import type { Prompt } from "../../features/prompt/parts"
import type { PromptInputApi } from "../../features/prompt/prompt-input"
import { promptStores } from "../../features/prompt/prompt-store"
import { SessionComposer } from "../../features/session/session-composer"
import { ResearchDigestButton } from "../../features/digest/digest-dialog"
import { useFrame } from "../../features/sidebar/frame-state"

const SessionConversation = lazy(() => import("./session-conversation"))

export function SessionRoute() {
  const params = useParams()
  const navigate = useNavigate()
  const sdk = useSDK()
  const id = () => params.id ?? "new"
  return (
    <section data-component="session" data-session={id()} class="flex h-full min-h-0 flex-col">
      <header data-slot="session-header" class="flex items-center justify-end gap-2 px-3 pt-2">
        <Show when={params.id}>
          {(sessionID) => (
            <div class="min-w-0 flex-1">
              <SessionTitleRow sessionID={sessionID()} onBack={(parentID) => navigate(directoryPath(sdk.directory(), parentID))} />
            </div>
          )}
        </Show>
        <ResearchDigestButton />
      </header>
      <Show when={id() !== "new"} fallback={<NewSession />}>
        <SessionConversation sessionID={id()} composer={(onSubmit) => <SessionComposer sessionID={() => params.id} onSubmit={onSubmit} />} />
      </Show>
    </section>
  )
}

function NewSession() {
  const sdk = useSDK()
  const frame = useFrame()
  const globalSync = useGlobalSync()
  let composer: PromptInputApi | undefined
  // The suggestion becomes the whole prompt, the caret at its end, ready to be edited or sent.
  const suggest = (text: string) => {
    const prompt: Prompt = [{ type: "text", content: text, start: 0, end: text.length }]
    if (composer) composer.restore(prompt, "normal")
    else promptStores().get(sdk.directory(), undefined).set(prompt, text.length)
  }
  return (
    <>
      {/* the project's tabs beside the welcome, as beside a session */}
      <div data-slot="session-row" class="flex min-h-0 flex-1">
        <SessionSidePanel>
          {/* The view scrolls on its own, so the composer keeps its place whatever the view's height. */}
          <div data-slot="new-session-scroll" class="flex min-h-0 flex-1 flex-col overflow-y-auto">
            <NewSessionView
              directory={sdk.directory()}
              home={globalSync.data.path.home}
              onSwitchDirectory={() => void frame.chooseProject()}
              onSuggestion={suggest}
            />
          </div>
          <div data-slot="session-composer" class="mx-auto w-full max-w-[50rem] shrink-0 px-4 pb-4">
            <SessionComposer sessionID={() => undefined} ref={(api) => (composer = api)} />
          </div>
        </SessionSidePanel>
      </div>
      {/* the project's files in the sidebar, as on a session's page */}
      <SidebarFiles directory={sdk.directory()} />
    </>
  )
}
