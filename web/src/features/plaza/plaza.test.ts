import { afterEach, describe, expect, it, vi } from "vitest"
import { buildFilter, errorDetail, SkillsPlazaClient, TIMEOUT_TEXT, type SkillRecord } from "./client"
import { batchToastText, installBatch, type SkillTarget } from "./install"
import { assembleSkillContent, browserFolderFiles, checkSubmission, parseFrontmatter, TEXTS } from "./submit"

describe("catalogue filter", () => {
  it.each([
    ["", "all", ""],
    ["pdf", "all", '(name~"pdf" || description~"pdf")'],
    ["  pdf ", "official", '(name~"pdf" || description~"pdf") && tags~"official"'],
    ["", "community", 'tags!~"official"'],
    ['a" || tags~"x', "all", '(name~"a\\" || tags~\\"x" || description~"a\\" || tags~\\"x")'],
    ["back\\", "all", '(name~"back\\\\" || description~"back\\\\")'],
  ] as const)("query %j with %s", (query, filter, expected) => expect(buildFilter(query, filter)).toBe(expected))
})

describe("catalogue client", () => {
  afterEach(() => vi.useRealTimers())
  const reply = (body: string, status: number, statusText = "") => async () => new Response(body, { status, statusText })

  it.each([
    [reply('{"message":"Bad filter.","data":{"filter":"x"}}', 400), 'Skills API error: 400 — Bad filter. {"filter":"x"}'],
    [reply("<html>boom</html>", 500), "Skills API error: 500 — <html>boom</html>"],
    [reply("", 502, "Bad Gateway"), /^Skills API error: 502$/],
  ])("a failed reply becomes a clear error (%#)", async (fetch, message) => {
    await expect(new SkillsPlazaClient("http://v", fetch).list()).rejects.toThrow(message)
  })

  it("gives up after ten seconds with the offline text", async () => {
    vi.useFakeTimers()
    const hanging = (_: string, init?: RequestInit) =>
      new Promise<Response>((_, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))))
    const pending = new SkillsPlazaClient("http://v", hanging).list()
    const check = expect(pending).rejects.toThrow(TIMEOUT_TEXT)
    await vi.advanceTimersByTimeAsync(10_000)
    await check
  })

  it("drops records without an id or name and defaults the rest", async () => {
    const body = JSON.stringify({ items: [{ id: "a", name: "x", tags: ["official", 3] }, { name: "no id" }, "junk"] })
    const list = await new SkillsPlazaClient("http://v", reply(body, 200)).list()
    expect(list.items).toEqual([{ id: "a", name: "x", description: "", scenario: undefined, content: "", submitter: "", tags: ["official"], downloads: 0 }])
    expect(errorDetail("plain")).toBe("plain")
  })
})

const skill = (name: string): SkillRecord => ({ id: name, name, description: "", content: "c", submitter: "", tags: [], downloads: 0 })

describe("batch install", () => {
  it.each([
    [2, 1, "2 个 Skill 安装成功，1 个已存在"],
    [3, 0, "3 个 Skill 安装成功"],
    [0, 2, "2 个 Skill 已存在，无需重复安装"],
    [0, 0, null],
  ])("toast for %d installed and %d existing", (installed, existing, text) => expect(batchToastText(installed, existing)).toBe(text))

  it("installs one after another, counts existing ones and reports progress of the counted", async () => {
    const order: string[] = []
    let running = 0
    const target: SkillTarget = {
      create: async ({ name }) => {
        expect(running++).toBe(0)
        await new Promise((r) => setTimeout(r, 1))
        running--
        order.push(name)
        if (name === "old") throw { name: "SkillAlreadyExistsError", data: {} }
        if (name === "bad") throw new Error("boom")
      },
      commands: vi.fn(async () => [{ name: "new", source: "skill" }]),
      counted: vi.fn(async () => { throw new Error("counter down") }),
      log: { log: vi.fn(), error: vi.fn() },
    }
    const progress: string[] = []
    const result = await installBatch(target, [skill("new"), skill("old"), skill("bad")], (d, t) => progress.push(`${d}/${t}`))
    expect(order).toEqual(["new", "old", "bad"])
    expect(result).toEqual({ installed: 1, existing: 1 })
    expect(progress).toEqual(["0/3", "1/3", "2/3", "2/3"])
    expect(target.commands).toHaveBeenCalledOnce()
    expect(target.counted).toHaveBeenCalledWith("new")
    expect(target.log.error).toHaveBeenCalledWith("[SkillsPlaza] install failed: bad", expect.any(Error))
  })
})

describe("skill submission", () => {
  const file = (name: string, text: string) => ({ name, text: async () => text })
  it("puts SKILL.md first and every other text file after it as a fenced block", async () => {
    const content = await assembleSkillContent([
      file("run.py", "print(1)"),
      file("skill.MD", "# Skill"),
      file("logo.png", "\u0000binary"),
      file("conf/settings.yaml", "a: 1"),
    ])
    expect(content).toBe("# Skill\n\n<!-- file: run.py -->\n```py\nprint(1)\n```\n\n<!-- file: conf/settings.yaml -->\n```yaml\na: 1\n```")
    await expect(assembleSkillContent([file("README.md", "x")])).rejects.toThrow(TEXTS.noSkillFile)
  })

  it.each([
    ["---\nname: pdf-tool\ndescription: Reads PDFs\n---\nbody", { name: "pdf-tool", description: "Reads PDFs" }],
    ['---\r\ndescription: "quoted"\r\n---', { description: "quoted" }],
    ["no front matter\nname: x", {}],
  ])("front matter of %j", (text, expected) => expect(parseFrontmatter(text)).toEqual(expected))

  it.each([
    ["", "c", "d", TEXTS.missingTitle],
    ["ok", "", "d", TEXTS.missingTitle],
    ["my skill", "c", "d", TEXTS.badTitle],
    ["../up", "c", "d", TEXTS.badTitle],
    ["my-skill", "c", " ", TEXTS.missingDescription],
    ["my-skill-2", "c", "d", null],
  ])("title %j", (title, content, description, problem) => expect(checkSubmission(title, content, description)).toBe(problem))

  it("refuses a browser folder over 5 MiB and names files by path below the folder", () => {
    const big = new File([new Uint8Array(6 * 1024 * 1024)], "data.json")
    Object.defineProperty(big, "webkitRelativePath", { value: "my-skill/data.json" })
    expect(() => browserFolderFiles([big])).toThrow(TEXTS.tooLarge)
    const small = new File(["# s"], "SKILL.md")
    Object.defineProperty(small, "webkitRelativePath", { value: "my-skill/docs/SKILL.md" })
    const chosen = browserFolderFiles([small])
    expect(chosen.folder).toBe("my-skill")
    expect(chosen.files.map((f) => f.name)).toEqual(["docs/SKILL.md"])
  })
})
