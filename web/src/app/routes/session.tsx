// A session of the project: its messages as plain text, loaded on entry and kept current by the
// event stream. Without an id the route stands for a new session.
import { useParams } from "@solidjs/router"
import { createEffect, For, Show } from "solid-js"
import type { Part } from "../../client/types"
import { useSync } from "../../context/directory-sync"
import { useLanguage } from "../../context/language"
import { SessionComposer } from "../../features/prompt/session-composer"

const textOf = (parts: Part[] | undefined) =>
  (parts ?? [])
    .filter((part) => part.type === "text" && typeof part.text === "string" && !part.synthetic)
    .map((part) => part.text as string)
    .join("\n")

export function SessionRoute() {
  const params = useParams()
  const sync = useSync()
  const { t } = useLanguage()
  const id = () => params.id ?? "new"

  createEffect(() => {
    const sessionID = id()
    if (sessionID !== "new") void sync.session.sync(sessionID).catch(() => {})
  })

  return (
    <section data-component="session" data-session={id()} class="flex flex-col gap-3 p-4">
      <Show when={id() !== "new"} fallback={<h2 class="text-14-medium">{t("command.session.new")}</h2>}>
        <h2 class="text-14-medium">{sync.session.get(id())?.title ?? id()}</h2>
        <Show when={sync.data.message[id()]} fallback={<p class="opacity-70">{t("session.messages.loading")}</p>}>
          {(messages) => (
            <ol data-slot="messages" class="flex flex-col gap-2">
              <For each={messages()}>
                {(message) => (
                  <li data-message={message.id} data-role={message.role} class="whitespace-pre-wrap break-words">
                    {textOf(sync.data.part[message.id])}
                  </li>
                )}
              </For>
            </ol>
          )}
        </Show>
      </Show>
      <div data-slot="session-composer">
        <SessionComposer sessionID={() => params.id} />
      </div>
    </section>
  )
}
