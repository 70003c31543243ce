// The message composer: a rich text box whose file and agent mentions are
// pills, with the "@" and "/" lists, shell mode, history, attachments and
// the send button. Its content lives in the session's prompt store; its state
// and behaviour are made by `createPromptInputState`.
import { createEffect, For, Show } from "solid-js"
import { useCommand } from "../../context/command"
import { useLanguage } from "../../context/language"
import { useDialog } from "../../ui/dialog-stack"
import { Icon } from "../../ui/icon"
import { FileIcon } from "../../ui/more"
import { VoiceInput } from "../voice/voice-input"
import { focusAtEnd } from "./editor-dom"
import { getFilenameTruncated, imagesOf, type ImagePart } from "./parts"
import { createPromptInputState, type PromptInputProps } from "./prompt-input-state"

// A prompt that appears while the keyboard is nowhere (its predecessor went with the session it
// belonged to, as after a fork) takes it, the caret after the text it holds (a draft, or a
// suggestion put into the one it replaced); one that appears beside a focused element leaves it.
export function takeKeyboardWhenFree(el: HTMLElement) {
  requestAnimationFrame(() => {
    const at = document.activeElement
    if (el.isConnected && (!at || at === document.body)) focusAtEnd(el, { preventScroll: true })
  })
}

export type { PromptInputApi, PromptInputProps, PromptMode } from "./prompt-input-state"

export function PromptInput(props: PromptInputProps) {
  const { t } = useLanguage()
  const command = useCommand()
  const state = createPromptInputState(props, { t, command, dialog: useDialog() })

  return (
    <div data-component="prompt-composer" data-mode={state.mode()} class={`prompt-composer ${props.class ?? ""}`}>
      <Show when={state.dragging()}>
        <div data-slot="prompt-dropzone" class="prompt-dropzone">
          {t("prompt.dropzone.label")}
        </div>
      </Show>
      <Show when={state.popover() === "at" || state.popover() === "slash"}>
        <div data-slot="prompt-popover" data-kind={state.popover()} class="prompt-popover" role="listbox">
          <Show when={state.popover() === "at"}>
            <Show when={state.atItems().length} fallback={<div data-slot="empty">{t("prompt.popover.emptyResults")}</div>}>
              <For each={state.atItems()}>
                {(item, i) => (
                  <div
                    data-slot="popover-item"
                    data-active={state.active() === i() ? "" : undefined}
                    role="option"
                    onMouseMove={() => state.setActive(i())}
                    onMouseDown={(e) => {
                      e.preventDefault()
                      state.chooseMention(item)
                    }}
                  >
                    <Show when={item.kind === "file"} fallback={<span>{item.display}</span>}>
                      <FileIcon path={(item as { path: string }).path} />
                      <span data-slot="dir">{dirPart((item as { path: string }).path)}</span>
                      <span data-slot="name">{namePart((item as { path: string }).path)}</span>
                    </Show>
                  </div>
                )}
              </For>
            </Show>
          </Show>
          <Show when={state.popover() === "slash"}>
            <Show when={state.slash().length} fallback={<div data-slot="empty">{t("prompt.popover.emptyCommands")}</div>}>
              <For each={state.slash()}>
                {(item, i) => (
                  <div
                    data-slot="popover-item"
                    data-active={state.active() === i() ? "" : undefined}
                    role="option"
                    ref={(el) => createEffect(() => state.active() === i() && el.scrollIntoView?.({ block: "nearest", behavior: "smooth" }))}
                    onMouseMove={() => state.setActive(i())}
                    onMouseDown={(e) => {
                      e.preventDefault()
                      state.chooseSlash(item)
                    }}
                  >
                    <span data-slot="trigger">/{item.trigger}</span>
                    <span data-slot="description">{item.description}</span>
                    <Show when={item.type === "custom" && item.source && item.source !== "command"}>
                      <span data-slot="badge">{t(`prompt.slash.badge.${item.source === "skill" ? "skill" : item.source === "mcp" ? "mcp" : "custom"}`)}</span>
                    </Show>
                    <Show when={item.keybind}>
                      <kbd>{command.formatKeybind(item.keybind)}</kbd>
                    </Show>
                  </div>
                )}
              </For>
            </Show>
          </Show>
        </div>
      </Show>
      <Show when={state.popover() === "skills"}>
        <div data-slot="prompt-skills" class="prompt-popover">
          <input
            data-slot="skills-search"
            placeholder={t("prompt.skills.search.placeholder")}
            value={state.skillQuery()}
            ref={(el) => queueMicrotask(() => el.focus())}
            onInput={(e) => state.setSkillQuery(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") (e.preventDefault(), state.moveActive(1))
              else if (e.key === "ArrowUp") (e.preventDefault(), state.moveActive(-1))
              else if (e.key === "Enter") (e.preventDefault(), state.selectActive())
              else if (e.key === "Escape") (e.preventDefault(), state.closeLists(), state.api.focus())
            }}
          />
          <For each={state.skills()}>
            {(skill, i) => (
              <div
                data-slot="popover-item"
                data-active={state.active() === i() ? "" : undefined}
                onMouseMove={() => state.setActive(i())}
                onMouseDown={(e) => {
                  e.preventDefault()
                  state.setActive(i())
                  state.selectActive()
                }}
              >
                <span data-slot="trigger">/{skill.name}</span>
                <span data-slot="description">{skill.description}</span>
              </div>
            )}
          </For>
          <Show when={props.onCreateSkill}>
            <div data-slot="prompt-skills-footer">
              <button
                type="button"
                data-slot="create-skill-button"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  state.closeLists()
                  props.onCreateSkill?.()
                }}
              >
                <Icon name="plus-small" size="small" />
                {t("prompt.action.createSkill")}
              </button>
            </div>
          </Show>
        </div>
      </Show>
      <Show when={state.activeCmd()}>
        {(cmd) => (
          <div data-slot="prompt-active-command" class="prompt-chip">
            <Icon name="console" size="small" />
            <span>/{cmd().trigger}</span>
            <Show when={cmd().title !== cmd().trigger}>
              <span>{cmd().title}</span>
            </Show>
            <button type="button" aria-label={t("prompt.command.active.remove")} onClick={state.removeActiveCommand}>
              <Icon name="close-small" size="small" />
            </button>
          </div>
        )}
      </Show>
      <Show when={props.prompt.context.items().length}>
        <div data-slot="prompt-context" class="prompt-row">
          <For each={props.prompt.context.items()}>
            {(item) => (
              <span data-slot="context-chip" class="prompt-chip" title={item.path}>
                <FileIcon path={item.path} />
                <span>{getFilenameTruncated(item.path)}</span>
                <Show when={item.selection}>
                  {(sel) => <span>{sel().startLine === sel().endLine ? `:${sel().startLine}` : `:${sel().startLine}-${sel().endLine}`}</span>}
                </Show>
                <Show when={item.comment}>
                  <span data-slot="comment">{item.comment}</span>
                </Show>
                <button type="button" aria-label={t("prompt.context.removeFile")} onClick={() => props.prompt.context.remove(item.key)}>
                  <Icon name="close-small" size="small" />
                </button>
              </span>
            )}
          </For>
        </div>
      </Show>
      <Show when={imagesOf(props.prompt.current()).length}>
        <div data-slot="prompt-attachments" class="prompt-row">
          <For each={imagesOf(props.prompt.current())}>
            {(image: ImagePart) => (
              <span data-slot="attachment" class="prompt-attachment" title={image.filename}>
                <Show when={image.mime.startsWith("image/")} fallback={<Icon name="folder" />}>
                  <img src={image.dataUrl} alt={image.filename} width={64} height={64} />
                </Show>
                <span data-slot="attachment-name">{image.filename}</span>
                <button type="button" aria-label={t("prompt.attachment.remove")} onClick={() => state.removeImage(image.id)}>
                  <Icon name="close-small" size="small" />
                </button>
              </span>
            )}
          </For>
        </div>
      </Show>
      <Show when={state.mode() === "shell"}>
        <div data-slot="prompt-shell-mode" class="prompt-row">
          <Icon name="console" size="small" />
          <span>{t("prompt.mode.shell")}</span>
          <span class="opacity-70">{t("prompt.mode.shell.exit")}</span>
        </div>
      </Show>
      <div ref={state.setScroller} data-slot="prompt-scroller" class="prompt-scroller">
        <div
          ref={(el) => {
            state.setBox(el)
            takeKeyboardWhenFree(el)
          }}
          data-component="prompt-input"
          data-focus-home
          contentEditable
          role="textbox"
          aria-multiline="true"
          aria-label={state.placeholder()}
          data-placeholder={state.placeholder()}
          data-empty={state.empty() ? "" : undefined}
          classList={{ "prompt-box": true, "font-mono": state.mode() === "shell" }}
          onInput={state.handleInput}
          onKeyDown={state.onKeyDown}
          onPaste={state.onPaste}
          onCompositionStart={state.onCompositionStart}
          onCompositionEnd={state.onCompositionEnd}
          onBlur={state.onBlur}
        />
      </div>
      <div data-slot="prompt-bar" class="prompt-bar">
        <Show when={state.mode() === "normal"}>
          {props.controls}
          <button
            type="button"
            data-slot="skills-button"
            aria-label={t("prompt.action.skills")}
            title={t("prompt.action.skills")}
            onClick={state.toggleSkills}
          >
            <Icon name="brain" size="small" />
          </button>
        </Show>
        <Show when={state.mode() === "normal" && state.history().entries().length && state.empty() && !state.comments().length}>
          <span data-slot="history-hint" class="opacity-60">
            <kbd>↑</kbd>
            <kbd>↓</kbd> 历史记录
          </span>
        </Show>
        <VoiceInput insert={state.insertTranscribedText} windows={navigator.userAgent.includes("Windows")} />
        <button
          type="button"
          data-slot="prompt-submit"
          aria-label={props.working() ? t("prompt.action.stop") : t("prompt.action.send")}
          title={props.working() ? t("prompt.action.stop") : t("prompt.action.send")}
          disabled={state.empty() && !props.working()}
          onClick={() => (props.working() && state.empty() ? props.onAbort() : props.onSubmit(state.mode()))}
        >
          <Icon name={props.working() ? "stop" : "arrow-up"} size="small" />
        </button>
      </div>
    </div>
  )
}

const dirPart = (path: string) => {
  if (path.endsWith("/")) return path
  const i = path.lastIndexOf("/")
  return i < 0 ? "" : path.slice(0, i + 1)
}
const namePart = (path: string) => (path.endsWith("/") ? "" : path.slice(path.lastIndexOf("/") + 1))
