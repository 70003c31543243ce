// The "Create skill" dialog: what it refuses before sending, what it sends, and how it words failures.
import { cleanup, fireEvent, waitFor } from "@solidjs/testing-library"
import { afterEach, describe, expect, it, vi } from "vitest"
import { mountContexts } from "../../testing/harness"
import { DialogCreateSkill, SKILL_TEMPLATES, type NewSkill } from "./create-skill-dialog"

afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
})

async function open(create: (skill: NewSkill) => Promise<unknown>) {
  vi.stubGlobal("scrollTo", () => {})
  vi.stubGlobal("matchMedia", (q: string) => ({ media: q, matches: false, addEventListener() {}, removeEventListener() {} }))
  const onCreated = vi.fn()
  const { dialog } = await mountContexts({})
  dialog.show(() => <DialogCreateSkill create={create} onCreated={onCreated} />)
  await waitFor(() => expect(document.querySelector("[data-slot=create-skill-name]")).not.toBeNull())
  const q = <T extends Element>(slot: string) => document.querySelector<T>(`[data-slot=${slot}]`)
  const submit = (name: string) => {
    fireEvent.input(q<HTMLInputElement>("create-skill-name")!, { target: { value: name } })
    fireEvent.click(q("create-skill-submit")!)
  }
  return { dialog, onCreated, q, submit }
}

describe("Create skill dialog", () => {
  it("refuses empty and malformed names without sending anything", async () => {
    const create = vi.fn(async () => true)
    const { q, submit } = await open(create)
    for (const [name, message] of [
      ["   ", "Name is required"],
      ["../up", "Only letters, numbers, and hyphens"],
      ["two words", "Only letters, numbers, and hyphens"],
      ["café", "Only letters, numbers, and hyphens"],
    ]) {
      submit(name)
      await waitFor(() => expect(q("create-skill-error")?.textContent).toBe(message))
    }
    expect(create).not.toHaveBeenCalled()
  })

  it("sends the trimmed name and the chosen template, then closes", async () => {
    const create = vi.fn(async (_: NewSkill) => true)
    const { dialog, onCreated, q, submit } = await open(create)
    fireEvent.click(document.querySelector("[data-template=code-reviewer]")!)
    const reviewer = SKILL_TEMPLATES.find((t) => t.id === "code-reviewer")!
    expect(q<HTMLTextAreaElement>("create-skill-description")!.value).toBe(reviewer.description)
    fireEvent.input(q<HTMLTextAreaElement>("create-skill-description")!, { target: { value: "  Review it  " } })
    submit("  my-Skill-2 ")
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith("my-Skill-2"))
    expect(create).toHaveBeenCalledWith({ name: "my-Skill-2", description: "Review it", content: reviewer.content })
    await waitFor(() => expect(dialog.active()).toBeUndefined())
  })

  it("says so when the skill exists, and shows any other failure's message", async () => {
    const failures: unknown[] = [
      { name: "SkillAlreadyExistsError", data: { message: 'Skill "x" already exists', name: "x" } },
      { response: { status: 409 } },
      { name: "UnknownError", data: { message: "Cannot write skill" } },
      {},
    ]
    const create = vi.fn(async () => Promise.reject(failures.shift()))
    const { dialog, onCreated, q, submit } = await open(create)
    for (const expected of ["Skill already exists", "Skill already exists", "Cannot write skill", "Failed to create skill"]) {
      submit("x")
      await waitFor(() => expect(q("create-skill-error")?.textContent).toBe(expected))
      expect(q<HTMLButtonElement>("create-skill-submit")!.disabled).toBe(false)
    }
    expect(onCreated).not.toHaveBeenCalled()
    expect(dialog.active()).toBeDefined()
  })
})
