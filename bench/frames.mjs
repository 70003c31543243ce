// Frame attribution shared by the window benches (ZENTIL_BENCH_FRAMES): a probe the page runs,
// and a report of the longest gaps between frames with what filled them.
export const frameMode = process.env.ZENTIL_BENCH_FRAMES

// Per frame: when its callbacks ended and when a message posted in them ran (after the engine's
// update of that frame), and the page's changes since the frame before.
export const FRAMES = `
  const forced = arguments[0] === "layout"
  const detail = (window.__detail = { frames: [], muts: { n: 0, added: 0, removed: 0, attrs: 0, layout: 0, layoutMax: 0, what: [] } })
  const name = (n) => n.nodeType === 1 ? n.nodeName.toLowerCase() + (n.dataset.slot ? "[" + n.dataset.slot + "]" : n.dataset.component ? "{" + n.dataset.component + "}" : "") : n.nodeName
  const where = (n) => { const out = []; for (let e = n; e && out.length < 3; e = e.parentElement) if (e.nodeType === 1 && (e.dataset.slot || e.dataset.component)) out.push(name(e)); return out.join("<") }
  const channel = new MessageChannel()
  let pending
  channel.port1.onmessage = () => { if (pending) { pending.after = performance.timeOrigin + performance.now(); pending = undefined } }
  const observer = new MutationObserver((records) => {
    const m = detail.muts
    for (const r of records) {
      m.n++
      m.added += r.addedNodes.length
      m.removed += r.removedNodes.length
      if (r.type === "attributes") m.attrs++
      if (m.what.length < 4 && (r.removedNodes.length || r.type === "attributes")) m.what.push((r.type === "attributes" ? "@" + r.attributeName + " " : "+" + [...r.addedNodes].map(name).join(",") + " -" + [...r.removedNodes].map(name).join(",") + " ") + "in " + name(r.target) + " < " + where(r.target))
    }
    if (forced) {
      const start = performance.now()
      void document.documentElement.offsetHeight
      const took = performance.now() - start
      m.layout += took
      m.layoutMax = Math.max(m.layoutMax, took)
    }
  })
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true })
  const tick = (t) => {
    if (detail.stop) return observer.disconnect()
    const at = performance.timeOrigin + t
    const frame = { at, end: performance.timeOrigin + performance.now(), after: 0, ...detail.muts }
    detail.muts = { n: 0, added: 0, removed: 0, attrs: 0, layout: 0, layoutMax: 0, what: [] }
    detail.frames.push(frame)
    pending = frame
    channel.port2.postMessage(0)
    requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)`

// The longest gaps between `from` and `to`, each with the engine's update of the frame before it
// and the changes made between them; and the engine's update time by quarter of the stream.
export function frameReport(label, frames, from, to) {
  const inside = frames.filter((f) => f.at >= from && f.at <= to)
  const rows = []
  for (let i = 1; i < inside.length; i++) {
    const prev = inside[i - 1]
    const f = inside[i]
    const update = prev.after ? prev.after - prev.end : NaN
    rows.push({ gap: f.at - prev.at, at: f.at - from, update, between: prev.after ? f.at - prev.after : NaN, f })
  }
  const top = [...rows].sort((a, b) => b.gap - a.gap).slice(0, 8)
  console.log(`  ${label}: ${inside.length} frames; longest gaps (gap = engine update of the frame before + tasks until this frame):`)
  for (const r of top)
    console.log(
      `    at ${(r.at / 1000).toFixed(2)} s: gap ${r.gap.toFixed(0)} ms = update ${r.update.toFixed(0)} + tasks ${r.between.toFixed(0)}; ` +
        `${r.f.n} changes (+${r.f.added} -${r.f.removed} nodes, ${r.f.attrs} attributes)` + (frameMode === "layout" ? `, forced layout ${r.f.layout.toFixed(0)} ms (max ${r.f.layoutMax.toFixed(0)})` : "") +
        (r.f.what?.length ? "\n      " + r.f.what.join("\n      ") : ""),
    )
  const quarters = [0, 1, 2, 3].map((q) => rows.slice(Math.floor((q * rows.length) / 4), Math.floor(((q + 1) * rows.length) / 4)))
  const mean = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : 0)
  console.log(
    `  ${label}: by quarter of the stream, mean gap / mean engine update / mean tasks` + (frameMode === "layout" ? " / forced layout per frame" : "") + ": " +
      quarters
        .map((q) => `${mean(q.map((r) => r.gap)).toFixed(0)}/${mean(q.map((r) => r.update).filter(Number.isFinite)).toFixed(1)}/${mean(q.map((r) => r.between).filter(Number.isFinite)).toFixed(1)}` + (frameMode === "layout" ? `/${mean(q.map((r) => r.f.layout)).toFixed(1)}` : ""))
        .join("  "),
  )
}
