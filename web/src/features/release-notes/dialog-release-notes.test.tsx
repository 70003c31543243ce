import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library"
import { onMount } from "solid-js"
import { afterEach, describe, expect, it } from "vitest"
import { AppBaseProviders } from "../../app/providers"
import { SettingsProvider, useSettings } from "../../context/settings"
import { resetStorageForTests } from "../../platform/storage"
import { useDialog } from "../../ui/dialog-stack"
import { DialogReleaseNotes } from "./dialog-release-notes"

const highlights = [
  { title: "Tabs", description: "Open many", media: { type: "image" as const, src: "t.png", alt: "" } },
  { title: "Search", description: "Find fast" },
  { title: "Themes", description: "Pick colours", media: { type: "video" as const, src: "v.mp4", alt: "Themes" } },
]

function mount() {
  resetStorageForTests()
  let releaseNotes!: () => boolean
  const Opener = () => {
    const dialog = useDialog()
    releaseNotes = useSettings().general.releaseNotes
    onMount(() => dialog.show(() => <DialogReleaseNotes highlights={highlights} />))
    return null
  }
  const view = render(() => (
    <AppBaseProviders>
      <SettingsProvider>
        <Opener />
      </SettingsProvider>
    </AppBaseProviders>
  ))
  return { view, releaseNotes: () => releaseNotes() }
}

const title = () => document.querySelector('[data-slot="highlight-title"]')?.textContent

afterEach(() => cleanup())

describe("the release-notes dialog", () => {
  it("pages with Next, the marks and the arrow keys, never beyond the ends", async () => {
    const { view } = mount()
    await screen.findByText("Tabs")
    expect(document.querySelector('[data-slot="media"] img')?.getAttribute("alt")).toBe("Tabs")
    fireEvent.keyDown(window, { key: "ArrowLeft" })
    expect(title()).toBe("Tabs")
    fireEvent.click(screen.getByText("Next"))
    expect(title()).toBe("Search")
    fireEvent.keyDown(window, { key: "ArrowRight" })
    expect(title()).toBe("Themes")
    expect(document.querySelector('[data-slot="media"] video')?.getAttribute("src")).toBe("v.mp4")
    fireEvent.keyDown(window, { key: "ArrowRight" })
    expect(title()).toBe("Themes")
    expect(screen.queryByText("Next")).toBeNull()
    fireEvent.click(document.querySelectorAll('[data-slot="page"]')[0])
    expect(title()).toBe("Tabs")
  })

  it("'Don't show these in the future' turns the setting off and closes", async () => {
    const { view, releaseNotes } = mount()
    await screen.findByText("Tabs")
    expect(releaseNotes()).toBe(true)
    fireEvent.click(screen.getByText("Don't show these in the future"))
    expect(releaseNotes()).toBe(false)
    await new Promise((r) => setTimeout(r, 150))
    expect(document.querySelector('[data-component="dialog-release-notes"]')).toBeNull()
  })
})
