/** Whether the focus is inside `el` or the selection reaches into it (what the user holds there). */
export function holdsFocusOrSelection(el: Element): boolean {
  const active = document.activeElement
  if (active && active !== document.body && el.contains(active)) return true
  const selection = typeof document.getSelection === "function" ? document.getSelection() : null
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return false
  try {
    return selection.getRangeAt(0).intersectsNode(el)
  } catch {
    return false
  }
}
