// Trees the page has stopped showing, taken apart a slice at a time in later tasks. A node the
// script has touched keeps its whole subtree alive until the script heap's next full collection,
// which a long session may not see for many turns; taken apart, each node is freed once nothing
// but its old parent held it, and a node the script still holds keeps only itself.

const SLICE_NODES = 2000

const pending: Node[] = []
let scheduled = false

/** Takes `roots` apart from the next task on; a root still in the document by then is left whole. */
export function dismantle(...roots: Node[]) {
  if (roots.length === 0) return
  pending.push(...roots)
  if (scheduled) return
  scheduled = true
  setTimeout(step, 0)
}

function step() {
  for (let budget = SLICE_NODES; budget > 0 && pending.length > 0; budget--) {
    const node = pending[pending.length - 1]
    if (node.isConnected) {
      pending.pop()
      continue
    }
    const child = node.lastChild
    if (!child) {
      pending.pop()
      continue
    }
    node.removeChild(child)
    pending.push(child)
  }
  if (pending.length > 0) setTimeout(step, 0)
  else scheduled = false
}
