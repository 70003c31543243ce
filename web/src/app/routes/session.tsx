// A session of the project. Without an id the route stands for a new session.
import { useParams } from "@solidjs/router"
import { lazy, Show } from "solid-js"
import { useLanguage } from "../../context/language"
import { SessionComposer } from "../../features/prompt/session-composer"
import { ResearchDigestButton } from "../../features/digest/digest-dialog"

const SessionConversation = lazy(() => import("./session-conversation"))

export function SessionRoute() {
  const params = useParams()
  const { t } = useLanguage()
  const id = () => params.id ?? "new"
  return (
    <section data-component="session" data-session={id()} class="flex h-full min-h-0 flex-col">
      <header data-slot="session-header" class="flex justify-end px-3 pt-2">
        <ResearchDigestButton />
      </header>
      <Show
        when={id() !== "new"}
        fallback={
          <>
            <h2 class="p-4 text-14-medium">{t("command.session.new")}</h2>
            <div data-slot="session-composer" class="mt-auto">
              <SessionComposer sessionID={() => params.id} />
            </div>
          </>
        }
      >
        <SessionConversation sessionID={id()} composer={<SessionComposer sessionID={() => params.id} />} />
      </Show>
    </section>
  )
}
