// Editing a title in place: Enter saves the trimmed text, Escape and leaving the field close.
import { onMount } from "solid-js"

export function InlineEditor(props: { value: string; onSave: (value: string) => void; onClose: () => void }) {
  let input: HTMLInputElement | undefined
  let done = false
  const close = (save: boolean) => {
    if (done) return
    done = true
    const value = input?.value.trim() ?? ""
    if (save && value) props.onSave(value)
    props.onClose()
  }
  onMount(() => requestAnimationFrame(() => {
    input?.focus()
    input?.select()
  }))
  return (
    <input
      ref={input}
      data-component="inline-input"
      data-slot="inline-editor"
      dir="auto"
      class="min-w-0 flex-1"
      value={props.value}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault()
          close(true)
        } else if (e.key === "Escape") {
          e.preventDefault()
          e.stopPropagation()
          close(false)
        }
      }}
      onBlur={() => close(false)}
    />
  )
}
