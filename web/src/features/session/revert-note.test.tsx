import { render } from "@solidjs/testing-library"
import { describe, expect, it } from "vitest"
import en from "../../i18n/app/en.json"
import { SessionDataProvider } from "./data"
import { assistant, createFixture, SID, user } from "./fixture"
import { SessionPage } from "./session-page"

const appT = (key: string) => (en as Record<string, string>)[key] ?? key

function mountPage(fixture: ReturnType<typeof createFixture>) {
  return render(() => (
    <SessionDataProvider value={fixture.data}>
      <SessionPage sessionID={SID} messagesReady={() => true} hasMoreHistory={() => false} historyLoading={() => false} loadMoreHistory={() => {}} appT={appT} appPlural={(base) => base} />
    </SessionDataProvider>
  ))
}

describe("what an undo left as it was", () => {
  it("shows the kept files and commands with their reasons under the timeline until the undo is gone", () => {
    const fixture = createFixture([
      user("msg_1", "first"),
      assistant("msg_2", "msg_1", [{ type: "text", text: "one" }]),
      user("msg_3", "second"),
      assistant("msg_4", "msg_3", [{ type: "text", text: "two" }]),
    ])
    const view = mountPage(fixture)
    const line = () => view.container.querySelector('[data-slot="revert-kept"]')
    const setRevert = (revert: unknown) => fixture.setStore("session", 0, (s: object) => ({ ...s, revert }) as never)
    expect(line()).toBeNull()

    const kept = [
      { file: "both.txt", reason: "changed after the agent changed it; kept as it is" },
      { reason: 'changes made by the command "make" are not recorded in this folder and were not undone' },
      { file: 7, reason: "malformed" },
      "junk",
    ]
    setRevert({ messageID: "msg_3", kept })
    expect(view.container.querySelector('[data-message-id="msg_3"]')).toBeNull()
    expect(line()?.textContent).toBe(
      'Not undone: both.txt (changed after the agent changed it; kept as it is); changes made by the command "make" are not recorded in this folder and were not undone',
    )
    expect(line()?.querySelector("code")?.textContent).toBe("both.txt")
    expect(line()?.getAttribute("role")).toBe("status")

    // An undo that restored everything, then none at all: no line.
    setRevert({ messageID: "msg_3" })
    expect(line()).toBeNull()
    setRevert({ messageID: "msg_3", kept: [kept[0]] })
    expect(line()).not.toBeNull()
    setRevert(undefined)
    expect(line()).toBeNull()
    expect(view.container.querySelector('[data-message-id="msg_3"]')).not.toBeNull()
  })
})
