// The vendor's account-side services beyond sign-in: the message inbox (/msg-api), the skills
// catalogue (/skills-api), the research digest (/scholar-api) and the speech service
// (/speech-api). Fixtures are small and fixed; a few carry hostile content (HTML in titles,
// script links, a skill named with "../") so the page's handling of them can be checked.

export const SPEECH_KEY = "sk-standin-speech0000000000000000000"
export const RAW_TRANSCRIPT = "嗯 那个 帮我总结一下这篇论文"
export const CLEAN_TRANSCRIPT = "帮我总结一下这篇论文"

function inboxFixture() {
  return [
    { id: 3, title: "欢迎使用 Zentil", body: "新用户赠送 2,000 积分，已到账。", created_at: "2026-12-10T08:00:00Z", is_read: false },
    { id: 2, title: "<img src=x onerror=alert(1)>系统维护通知", body: "<b>12 月 20 日</b> 02:00-04:00 维护。", created_at: "2026-12-08T08:00:00Z", is_read: false },
    { id: 1, title: "积分使用说明", body: "积分按模型用量扣除。", created_at: "2026-12-01T08:00:00Z", is_read: true },
  ]
}

function skillFixture() {
  const skill = (id, name, description, tags, downloads, extra = {}) => ({
    id, name, description, scenario: "", submitter: "zentil", tags, downloads,
    content: `---\nname: ${name}\ndescription: ${description}\n---\n\n# ${name}\n\n${description}\n`,
    ...extra,
  })
  return [
    skill("sk1pdfreader0001", "pdf-reader", "Read PDF files and quote their pages", ["official"], 120, { scenario: "读论文" }),
    skill("sk2citations0002", "citation-check", "Check that every citation in a draft exists", ["official"], 80),
    skill("sk3tablefmt00003", "table-format", "Tidy Markdown tables", [], 12, { submitter: "alice" }),
    skill("sk4escape0000004", "../escape", "A name that tries to leave the skills folder", [], 1, { submitter: "mallory" }),
  ]
}

const paper = (fields) => ({ authors: [], journal: "", doi: "", url: "", cn_summary: "", abstract: "", ...fields })

function digestFixture() {
  const days = ["2026-12-09", "2026-12-10", "2026-12-11"]
  const topics = {
    货币政策: [
      paper({ title: "Central Bank Guidance and Bond Yields", url: "https://example.org/paper/1", journal: "Journal of Finance", authors: ["A. Li", "B. Chen", "C. Wang", "D. Zhou"], cn_summary: "研究央行前瞻指引对国债收益率的影响，发现指引显著降低了长期收益率波动。", abstract: "Abstract We study forward guidance. Publication date: 2026-12-01. Available online 3 Dec 2026. Forward guidance lowers the volatility of long yields across maturities, with effects that persist. https://doi.org/10.1000/xyz" }),
      paper({ title: "<script>alert(1)</script>Inflation Targets", url: "javascript:alert(1)", journal: "经济研究", authors: ["王五"], cn_summary: "通胀目标制下的预期管理与货币政策传导机制研究综述。" }),
    ],
    因果推断: [
      paper({ title: "Difference-in-Differences with Staggered Adoption", doi: "10.1000/did", journal: "Econometrica", authors: ["E. Sun"], abstract: "Summary   " + "We revisit two-way fixed effects estimators under staggered treatment adoption and show when they fail. ".repeat(2) }),
      paper({ title: "Too Short", abstract: "Only fifty characters of abstract text here......" }),
    ],
  }
  const journals = [
    { name: "Journal of Finance", field: "finance", language: "en", abbr: "JF" },
    { name: "Econometrica", field: "economics", language: "en", abbr: "ECTA" },
    { name: "经济研究", field: "economics", language: "zh", pinyin: "jingjiyanjiu" },
    { name: "管理世界", field: "management", language: "zh", pinyin: "guanlishijie" },
  ]
  return { days, topics, journals }
}

/** The services' state; `users` maps the sign-in token to the user name. */
export function createServiceState() {
  return {
    inbox: new Map(), // username -> messages
    skills: skillFixture(),
    digest: digestFixture(),
    subscriptions: new Map(), // user_id -> { topics, preferred_journals }
    skillsDelayMs: 0,
    speechKey: SPEECH_KEY,
  }
}

const ok = (data) => ({ success: true, data })

/** Tests the catalogue's filter clauses: name~"x", description~"x", tags~"x", tags!~"x", joined by || and &&. */
function matchesFilter(skill, filter) {
  if (!filter) return true
  const clause = (text) => {
    const m = /^\s*\(?\s*(\w+)\s*(!?~)\s*"((?:[^"\\]|\\.)*)"\s*\)?\s*$/.exec(text)
    if (!m) return false
    const [, field, op, raw] = m
    const needle = raw.replace(/\\(.)/g, "$1").toLowerCase()
    const value = field === "tags" ? (skill.tags ?? []).join(" ") : String(skill[field] ?? "")
    const has = value.toLowerCase().includes(needle)
    return op === "~" ? has : !has
  }
  return filter.split(" && ").every((part) => part.replace(/^\s*\(|\)\s*$/g, "").split(" || ").some(clause))
}

export function createServiceRoutes(services, users, print) {
  const userOf = (request) => users.byToken(String(request.headers["x-zentil-token"] ?? ""))
  const inboxOf = (user) => {
    if (!services.inbox.has(user.username)) services.inbox.set(user.username, inboxFixture())
    return services.inbox.get(user.username)
  }
  const notSignedIn = { success: false, message: "未登录" }

  const routes = {
    "GET /msg-api/messages": ({ request, url }, reply) => {
      const user = userOf(request)
      if (!user) return reply(notSignedIn, {}, 401)
      const page = Math.max(1, Number(url.searchParams.get("page")) || 1)
      const size = Math.min(50, Math.max(1, Number(url.searchParams.get("size")) || 10))
      const all = inboxOf(user)
      reply(ok({ total: all.length, items: all.slice((page - 1) * size, page * size) }))
    },
    "GET /msg-api/unread-count": ({ request }, reply) => {
      const user = userOf(request)
      if (!user) return reply(notSignedIn, {}, 401)
      reply(ok({ count: inboxOf(user).filter((m) => !m.is_read).length }))
    },
    "POST /msg-api/mark-all-read": ({ request }, reply) => {
      const user = userOf(request)
      if (!user) return reply(notSignedIn, {}, 401)
      for (const m of inboxOf(user)) m.is_read = true
      reply(ok(null))
    },

    "GET /scholar-api/api/digest": ({ url }, reply) => {
      const { days, topics } = services.digest
      const date = url.searchParams.get("date") || days[days.length - 1]
      reply({ date, topics: days.includes(date) ? topics : {} })
    },
    "GET /scholar-api/api/digest/dates": (_, reply) => reply({ dates: services.digest.days }),
    "GET /scholar-api/api/papers/search": ({ url }, reply) => {
      const q = (url.searchParams.get("q") ?? "").toLowerCase()
      const limit = Number(url.searchParams.get("limit")) || 50
      const found = Object.values(services.digest.topics).flat().filter((p) => (p.title + " " + p.abstract + " " + p.cn_summary).toLowerCase().includes(q))
      reply(found.slice(0, limit))
    },
    "GET /scholar-api/api/journals": (_, reply) => reply(services.digest.journals),
    "GET /scholar-api/api/topics": ({ url }, reply) => {
      const saved = services.subscriptions.get(url.searchParams.get("user_id") ?? "")
      reply(saved ?? { topics: [], preferred_journals: [] })
    },
    "POST /scholar-api/api/topics": ({ url, body }, reply) => {
      const user = url.searchParams.get("user_id") ?? ""
      if (!user) return reply({ success: false, message: "缺少 user_id" }, {}, 400)
      services.subscriptions.set(user, { topics: (body.topics ?? []).map((t) => ({ name: t.name })), preferred_journals: body.preferred_journals ?? [] })
      print(`digest: ${user} subscribed to ${(body.topics ?? []).length} topics`)
      reply({ success: true })
    },

    "POST /speech-api/compatible-mode/v1/chat/completions": ({ request, body }, reply) => {
      if (request.headers.authorization !== `Bearer ${services.speechKey}`) {
        return reply({ error: { message: "Invalid API key" } }, {}, 401)
      }
      const answer = (content) => reply({ choices: [{ index: 0, message: { role: "assistant", content } }] })
      if (body.model === "qwen3-asr-flash") {
        const audio = body.messages?.[0]?.content?.[0]?.input_audio
        // the data address's type must name the same container as the format
        const data = typeof audio?.data === "string" ? /^data:audio\/([a-z0-9]+);base64,([A-Za-z0-9+/]+={0,2})$/.exec(audio.data) : null
        if (!data || data[1] !== audio.format) return reply({ error: { message: "no audio" } }, {}, 400)
        print(`speech: transcribed ${Buffer.from(data[2], "base64").length} bytes of ${audio.format} audio`)
        return answer(RAW_TRANSCRIPT)
      }
      if (body.model === "qwen-turbo") return answer(CLEAN_TRANSCRIPT)
      reply({ error: { message: `unknown model ${body.model}` } }, {}, 400)
    },
  }

  // Routes with a parameter in the path.
  const SKILLS = "/skills-api/api/collections/skills/records"
  async function dynamic(method, path, { request, url, body }, reply) {
    const read = /^\/msg-api\/messages\/([^/]+)\/read$/.exec(path)
    if (method === "POST" && read) {
      const user = userOf(request)
      if (!user) return reply(notSignedIn, {}, 401)
      const message = inboxOf(user).find((m) => String(m.id) === decodeURIComponent(read[1]))
      if (!message) return reply({ success: false, message: "消息不存在" }, {}, 404)
      message.is_read = true
      return reply(ok(null))
    }
    if (path === SKILLS || path.startsWith(SKILLS + "/")) {
      if (services.skillsDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, services.skillsDelayMs))
      const id = path.length > SKILLS.length ? decodeURIComponent(path.slice(SKILLS.length + 1)) : null
      if (method === "GET" && id === null) {
        const filter = url.searchParams.get("filter") ?? ""
        let items = services.skills.filter((s) => matchesFilter(s, filter))
        if (url.searchParams.get("sort") === "-downloads") items = [...items].sort((a, b) => b.downloads - a.downloads)
        const perPage = Math.min(500, Number(url.searchParams.get("perPage")) || 30)
        const page = Math.max(1, Number(url.searchParams.get("page")) || 1)
        return reply({ page, perPage, totalItems: items.length, items: items.slice((page - 1) * perPage, page * perPage) })
      }
      if (method === "POST" && id === null) {
        if (typeof body.name !== "string" || !/^[A-Za-z0-9-]+$/.test(body.name) || typeof body.content !== "string") {
          return reply({ message: "Failed to create record.", data: { name: { message: "Invalid value." } } }, {}, 400)
        }
        const record = { id: `sk${Date.now().toString(36)}${services.skills.length}`, scenario: "", tags: [], submitter: "anonymous", description: "", ...body }
        services.skills.push(record)
        print(`skills: "${record.name}" submitted by ${record.submitter}`)
        return reply(record)
      }
      const record = services.skills.find((s) => s.id === id)
      if (!record) return reply({ message: "The requested resource wasn't found.", data: {} }, {}, 404)
      if (method === "GET") return reply(record)
      if (method === "PATCH") {
        if (typeof body.downloads === "number") record.downloads = body.downloads
        return reply(record)
      }
    }
    return false
  }

  return { routes, dynamic }
}
