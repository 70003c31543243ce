// The Skills Plaza dialog against the vendor stand-in's catalogue, with a fake agent server.
import { cleanup, fireEvent, screen, waitFor } from "@solidjs/testing-library"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest"
import { startStandin } from "../../../../tools/vendor-standin/server.mjs"
import { mountContexts } from "../../testing/harness"
import { ToastRegion } from "../../ui/toast"
import { SkillsPlazaClient } from "./client"
import type { SkillTarget } from "./install"
import { DialogSkillsPlaza } from "./plaza-dialog"

let standin: Awaited<ReturnType<typeof startStandin>>
beforeAll(async () => (standin = await startStandin({ quiet: true })))
afterAll(() => standin.server.close())
beforeEach(() => {
  standin.state.requests.length = 0
  vi.stubGlobal("scrollTo", () => {})
  vi.stubGlobal("matchMedia", (q: string) => ({ media: q, matches: false, addEventListener() {}, removeEventListener() {} }))
})
afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
})

const TOKEN = "vendor-token-1"

async function open(installed: string[] = [], client = new SkillsPlazaClient(standin.url + "/skills-api", (u, i) => fetch(u, i), () => TOKEN)) {
  const created: { name: string; content: string }[] = []
  const target: SkillTarget = {
    create: async (skill) => {
      if (skill.name.includes("..")) throw { name: "BadRequest", data: { message: "invalid name" } }
      if (installed.includes(skill.name)) throw { name: "SkillAlreadyExistsError", data: {} }
      created.push(skill)
    },
    commands: async () => created.map((s) => ({ name: s.name, source: "skill" })),
    counted: (id) => client.incrementDownloads(id),
    log: { log: () => {}, error: () => {} },
  }
  const { dialog } = await mountContexts({ children: () => <ToastRegion /> })
  dialog.show(() => <DialogSkillsPlaza deps={{ client, target, desktop: false }} />)
  await waitFor(() => expect(document.querySelector("[data-slot=plaza-card], [data-slot=plaza-error]")).not.toBeNull())
  return { created }
}

const listCalls = () => standin.state.requests.filter((r) => r.method === "GET" && r.path.endsWith("/records"))

describe("Skills Plaza dialog", () => {
  it("lists by downloads and searches once after the typing pauses", async () => {
    await open()
    expect([...document.querySelectorAll("[data-slot=plaza-name]")].map((e) => e.textContent)).toEqual(["pdf-reader", "citation-check", "table-format", "../escape"])
    const search = document.querySelector<HTMLInputElement>("[data-slot=plaza-search]")!
    for (const text of ["t", "ta", "tab"]) fireEvent.input(search, { target: { value: text } })
    await waitFor(() => expect(document.querySelectorAll("[data-slot=plaza-card]")).toHaveLength(1))
    expect(listCalls().map((r) => r.query.filter ?? "")).toEqual(["", '(name~"tab" || description~"tab")'])
    expect(listCalls()[1].query).toMatchObject({ sort: "-downloads", perPage: "50", page: "1" })
  })

  it("shows the contents before a batch, then installs it and counts the download", async () => {
    const { created } = await open(["citation-check"])
    fireEvent.click(screen.getByText("官方"))
    await waitFor(() => expect(document.querySelectorAll("[data-slot=plaza-card]")).toHaveLength(2))
    fireEvent.click(screen.getByText("全部安装"))
    const review = await screen.findByText(/安装前请查看/)
    expect(review).toBeTruthy()
    expect([...document.querySelectorAll("[data-slot=plaza-review-content]")].map((e) => e.textContent)).toEqual([
      expect.stringContaining("# pdf-reader"),
      expect.stringContaining("# citation-check"),
    ])
    expect(created).toEqual([])
    fireEvent.click(screen.getByText(/确认安装 2 个 Skill/))
    await screen.findByText("1 个 Skill 安装成功，1 个已存在")
    expect(created.map((s) => s.name)).toEqual(["pdf-reader"])
    await waitFor(() => expect(standin.state.requests.some((r) => r.method === "PATCH")).toBe(true))
    const patch = standin.state.requests.find((r) => r.method === "PATCH")!
    expect(patch).toMatchObject({ path: "/skills-api/api/collections/skills/records/sk1pdfreader0001", body: { downloads: 121 } })
    for (const call of standin.state.requests) {
      expect(call.headers["x-zentil-token"]).toBe(TOKEN)
      expect(call.headers.authorization).toBeUndefined()
    }
  })

  it("a skill the agent refuses shows the install error; the catalogue's failure shows in the red box", async () => {
    await open()
    const cards = [...document.querySelectorAll("[data-slot=plaza-card]")]
    fireEvent.click(cards[3].querySelector("[data-action=plaza-install]")!)
    await screen.findByText("Failed to install skill")
    cleanup()

    const broken = new SkillsPlazaClient("http://v/skills-api", async () => new Response("<img src=x onerror=alert(1)>", { status: 500 }))
    await open([], broken)
    expect(document.querySelector("[data-slot=plaza-error]")!.textContent).toBe("Skills API error: 500 — <img src=x onerror=alert(1)>")
    expect(document.querySelector("[data-slot=plaza-error] img")).toBeNull()
  })
})
