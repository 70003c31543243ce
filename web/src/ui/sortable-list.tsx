// A list whose items are dragged into order along one axis: the file tabs and the sidebar's
// workspaces. The list owns the drag and drop context; each item makes itself sortable with
// `createSortable(id)` and spreads its `dragActivators` on the part that starts a drag.
import {
  closestCenter,
  DragDropProvider,
  DragDropSensors,
  DragOverlay,
  SortableProvider,
  useDragDropContext,
  type DragEvent,
} from "@thisbeyond/solid-dnd"
import { onCleanup, type JSX } from "solid-js"

export { createSortable, transformStyle } from "@thisbeyond/solid-dnd"

/** Keeps the dragged item on its list's axis. */
function AxisLock(props: { axis: "x" | "y" }) {
  const [, { onDragStart, onDragEnd, addTransformer, removeTransformer }] = useDragDropContext()!
  const id = `${props.axis}-only`
  const transformer = {
    id,
    order: 100,
    callback: (t: { x: number; y: number }) => (props.axis === "x" ? { ...t, y: 0 } : { ...t, x: 0 }),
  }
  onDragStart(({ draggable }) => addTransformer("draggables", draggable.id, transformer))
  onDragEnd(({ draggable }) => removeTransformer("draggables", draggable.id, id))
  return null
}

/**
 * Frames take no pointer events while an item is dragged: a frame under the pointer (a document
 * preview) would swallow the moves and the release, and the drag would never end.
 */
function FramesInert() {
  const [, { onDragStart, onDragEnd }] = useDragDropContext()!
  let restore: (() => void) | undefined
  const release = () => {
    restore?.()
    restore = undefined
  }
  onDragStart(() => {
    release()
    const frames = [...document.querySelectorAll("iframe")]
    const before = frames.map((frame) => frame.style.pointerEvents)
    for (const frame of frames) frame.style.pointerEvents = "none"
    restore = () => frames.forEach((frame, i) => (frame.style.pointerEvents = before[i]))
  })
  onDragEnd(release)
  onCleanup(release)
  return null
}

/** The move a drag over another item asks for, or nothing when it is over itself or nothing. */
export function dragMove(e: Pick<DragEvent, "draggable" | "droppable">): { moved: string; over: string } | undefined {
  if (!e.droppable) return undefined
  const moved = String(e.draggable.id)
  const over = String(e.droppable.id)
  return moved === over ? undefined : { moved, over }
}

export function SortableList(props: {
  ids: string[]
  axis: "x" | "y"
  /** `moved` is dragged over `over`: the list's order should put it in `over`'s place. */
  onMove: (moved: string, over: string) => void
  /** The dragged item's id while a drag runs, then undefined. */
  onActive?: (id: string | undefined) => void
  overlay: (id: string) => JSX.Element
  children: JSX.Element
}) {
  return (
    <DragDropProvider
      onDragStart={(e) => props.onActive?.(String(e.draggable.id))}
      onDragOver={(e) => {
        const move = dragMove(e)
        if (move) props.onMove(move.moved, move.over)
      }}
      onDragEnd={() => props.onActive?.(undefined)}
      collisionDetector={closestCenter}
    >
      <DragDropSensors />
      <AxisLock axis={props.axis} />
      <FramesInert />
      <SortableProvider ids={props.ids}>{props.children}</SortableProvider>
      <DragOverlay>{(draggable) => (draggable ? props.overlay(String(draggable.id)) : null)}</DragOverlay>
    </DragDropProvider>
  )
}
