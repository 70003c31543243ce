// Reading a CPU profile of the page (Chromium DevTools protocol) for the benches.

export type Profile = { profile: { nodes: { id: number; parent?: number; children?: number[]; callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number } }[]; samples: number[]; timeDeltas: number[] } }

// The three longest stretches without idle samples, each with the functions that took most of it
// (self time, with their caller).
export function busiest(profile: Profile["profile"]): string {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map<number, number>()
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id)
  const name = (id: number | undefined) => {
    const n = id === undefined ? undefined : byId.get(id)
    return n ? `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}` : "-"
  }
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
