// Reading a CPU profile of the page (Chromium DevTools protocol) for the benches.

export type Profile = { profile: { nodes: { id: number; parent?: number; children?: number[]; callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number } }[]; samples: number[]; timeDeltas: number[] } }

// The profile's nodes by id, each node's parent, and a node's "function file:line:column".
function index(profile: Profile["profile"]) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map<number, number>()
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id)
  const name = (id: number | undefined) => {
    const n = id === undefined ? undefined : byId.get(id)
    return n ? `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}` : "-"
  }
  return { byId, parent, name }
}

// The three longest stretches without idle samples, each with the functions that took most of it
// (self time, with their caller).
export function busiest(profile: Profile["profile"]): string {
  const { parent, name } = index(profile)
  const stretches: { start: number; length: number; from: number; to: number }[] = []
  let t = 0
  let open: { start: number; from: number } | undefined
  for (let i = 0; i < profile.samples.length; i++) {
    t += profile.timeDeltas[i]
    const idle = name(profile.samples[i]).startsWith("(idle)")
    if (!idle && !open) open = { start: t, from: i }
    if (idle && open) {
      stretches.push({ start: open.start, length: t - open.start, from: open.from, to: i })
      open = undefined
    }
  }
  return stretches
    .sort((a, b) => b.length - a.length)
    .slice(0, 3)
    .map((s) => {
      const self = new Map<string, number>()
      for (let i = s.from; i < s.to; i++) {
        const chain = [profile.samples[i]]
        for (let k = 0; k < (Number(process.env.PROFILE_DEPTH) || 1); k++) chain.push(parent.get(chain[chain.length - 1]) ?? -1)
        const key = chain.map(name).join(" < ")
        self.set(key, (self.get(key) ?? 0) + profile.timeDeltas[i + 1] / 1000)
      }
      const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 12)
      return `busy ${(s.length / 1000).toFixed(0)} ms at ${(s.start / 1000).toFixed(0)} ms:\n` + top.map(([k, v]) => `  ${v.toFixed(1)}\t${k}`).join("\n")
    })
    .join("\n")
}

// Runs in the page before an open: notes the agent requests going out and answered, the frames,
// and when `selector` is first in the document (window.__steps, in ms from window.__openStart),
// and collects the long animation frames (window.__loaf).
export function traceOpen(selector: string) {
  const w = window as unknown as { __steps: string[]; __loaf: PerformanceEntry[]; __openStart?: number }
  w.__steps = []
  w.__loaf = []
  new PerformanceObserver((list) => w.__loaf.push(...list.getEntries())).observe({ type: "long-animation-frame", buffered: false })
  const mark = (what: string) => w.__steps.push(`${(performance.now() - (w.__openStart ?? 0)).toFixed(1)} ${what}`)
  const fetched = window.fetch
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const path = String(input).replace(/^.*\/\/[^/]+/, "")
    mark(`request ${path}`)
    const response = await fetched(input, init)
    mark(`answered ${path}`)
    return response
  }
  let seen = false
  new MutationObserver(() => {
    if (!seen && document.querySelector(selector)) {
      seen = true
      mark(`${selector} in the document`)
    }
  }).observe(document, { childList: true, subtree: true })
  let frames = 0
  requestAnimationFrame(function frame() {
    if (w.__openStart !== undefined) mark("frame")
    if (frames++ < 30) requestAnimationFrame(frame)
  })
}

// Runs in the page: the long animation frames seen since the open began (window.__loaf), each with
// its time from the start, its render and forced layout parts and its longest scripts.
export function longFrames(): string {
  type Script = { invoker: string; sourceFunctionName: string; sourceURL: string; sourceCharPosition: number; duration: number; forcedStyleAndLayoutDuration: number }
  type Frame = { startTime: number; duration: number; renderStart: number; styleAndLayoutStart: number; blockingDuration: number; scripts: Script[] }
  const frames = (window as unknown as { __loaf: Frame[] }).__loaf
  const origin = (window as unknown as { __openStart?: number }).__openStart ?? 0
  return frames
    .map((f) => {
      const render = f.renderStart ? f.startTime + f.duration - f.renderStart : 0
      const layout = f.styleAndLayoutStart ? f.startTime + f.duration - f.styleAndLayoutStart : 0
      const scripts = [...f.scripts]
        .sort((a, b) => b.duration - a.duration)
        .slice(0, 4)
        .map((s) => `    ${s.duration.toFixed(0)} ms (forced layout ${s.forcedStyleAndLayoutDuration.toFixed(0)}) ${s.invoker} ${s.sourceFunctionName} ${s.sourceURL.split("/").pop()}:${s.sourceCharPosition}`)
      return `frame at ${(f.startTime - origin).toFixed(0)} ms: ${f.duration.toFixed(0)} ms (render ${render.toFixed(0)}, style+layout ${layout.toFixed(0)})\n${scripts.join("\n")}`
    })
    .join("\n")
}

// Self time by function (with callers to PROFILE_DEPTH) over `ms` from the open (the first sample
// under pushState or the popstate dispatch) and the idle time in it; with PROFILE_TIMELINE, every
// sample's stack (its PROFILE_LEAF innermost frames).
export function opening(profile: Profile["profile"], ms: number): string {
  const { parent, name } = index(profile)
  const self = new Map<string, number>()
  let t = 0
  let idle = 0
  const timeline: string[] = []
  const stack = (id: number) => {
    const names: string[] = []
    for (let at: number | undefined = id; at !== undefined; at = parent.get(at)) names.push(name(at).split(" ")[0])
    return names
  }
  let from = 0
  while (from < profile.samples.length && !stack(profile.samples[from]).some((n) => n === "dispatchEvent" || n === "pushState")) from++
  for (let i = from; i < profile.samples.length && t / 1000 < ms; i++) {
    t += profile.timeDeltas[i]
    const d = (profile.timeDeltas[i + 1] ?? 0) / 1000
    const top = name(profile.samples[i])
    if (top.startsWith("(idle)")) {
      idle += d
      continue
    }
    const chain = [profile.samples[i]]
    for (let k = 0; k < (Number(process.env.PROFILE_DEPTH) || 1); k++) chain.push(parent.get(chain[chain.length - 1]) ?? -1)
    const key = chain.map(name).join(" < ")
    self.set(key, (self.get(key) ?? 0) + d)
    let root = profile.samples[i]
    const path: string[] = []
    while (parent.get(root) !== undefined) {
      path.push(name(root).split(" ")[0])
      root = parent.get(root)!
    }
    timeline.push(`${(t / 1000).toFixed(1)} ${path.slice(0, Number(process.env.PROFILE_LEAF) || 6).reverse().join(" > ")}`)
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)
  return `first ${ms} ms: idle ${idle.toFixed(0)} ms\n` + top.map(([k, v]) => `  ${v.toFixed(1)}\t${k}`).join("\n") + (process.env.PROFILE_TIMELINE ? "\n" + timeline.join("\n") : "")
}
