// Answering an agent's question: one click for a single choice, else tabs with a Confirm step.
import { createMemo, createSignal, For, Index, Show } from "solid-js"
import { createStore } from "solid-js/store"
import type { QuestionRequest } from "../../client/types"
import { useSessionData } from "./data"
import { useT } from "./tools"

export type QuestionItem = { header?: string; question?: string; options?: { label: string; description?: string }[]; multiple?: boolean }

export function QuestionPrompt(props: { request: QuestionRequest }) {
  const t = useT()
  const data = useSessionData()
  const questions = () => (Array.isArray(props.request.questions) ? (props.request.questions as QuestionItem[]) : [])
  const single = createMemo(() => questions().length === 1 && !questions()[0].multiple)
  const [tab, setTab] = createSignal(0)
  const [answers, setAnswers] = createStore<string[][]>([])
  const [custom, setCustom] = createStore<string[]>([])
  const [customOpen, setCustomOpen] = createSignal(false)
  const [draft, setDraft] = createSignal("")
  const confirmTab = () => questions().length

  const reply = (all: string[][]) => void data.replyToQuestion({ requestID: props.request.id, answers: all }).catch(() => {})
  const answerOf = (i: number) => answers[i] ?? []

  const choose = (i: number, label: string) => {
    const q = questions()[i]
    if (single()) return reply([[label]])
    if (q.multiple) {
      const current = answerOf(i)
      setAnswers(i, current.includes(label) ? current.filter((x) => x !== label) : [...current, label])
      return
    }
    setAnswers(i, [label])
    goTo(i + 1)
  }

  const goTo = (i: number) => {
    setCustomOpen(false)
    setTab(i)
  }

  const submitCustom = (i: number) => {
    const text = draft().trim()
    setCustomOpen(false)
    if (!text) return
    const q = questions()[i]
    if (single()) return reply([[text]])
    if (q.multiple) {
      if (!answerOf(i).includes(text)) setAnswers(i, [...answerOf(i), text])
      setCustom(i, text)
      return
    }
    setCustom(i, text)
    setAnswers(i, [text])
    goTo(i + 1)
  }

  const submitAll = () => reply(questions().map((_, i) => [...answerOf(i)]))

  return (
    <div data-component="question-prompt" data-mode={single() ? "single" : "tabs"}>
      <Show when={!single()}>
        <div data-slot="question-tabs" role="tablist">
          <Index each={questions()}>
            {(q, i) => (
              <button type="button" role="tab" aria-selected={tab() === i} data-answered={answerOf(i).length > 0 ? "" : undefined} onClick={() => goTo(i)}>
                {q().header}
              </button>
            )}
          </Index>
          <button type="button" role="tab" aria-selected={tab() === confirmTab()} onClick={() => goTo(confirmTab())}>
            {t("ui.common.confirm")}
          </button>
        </div>
      </Show>
      <Show
        when={tab() < confirmTab()}
        fallback={
          <div data-slot="question-review">
            <div data-slot="review-title">{t("ui.messagePart.review.title")}</div>
            <Index each={questions()}>
              {(q, i) => (
                <div data-slot="review-item">
                  <div>{q().question}</div>
                  <div>{answerOf(i).length ? answerOf(i).join(", ") : t("ui.question.review.notAnswered")}</div>
                </div>
              )}
            </Index>
          </div>
        }
      >
        <Show when={questions()[tab()]}>
          {(q) => (
            <div data-slot="question-body">
              <div data-slot="question-text">
                {q().question}
                {q().multiple ? " " + t("ui.question.multiHint") : ""}
              </div>
              <For each={q().options ?? []}>
                {(option) => (
                  <button type="button" data-slot="question-option" data-picked={answerOf(tab()).includes(option.label) ? "" : undefined} onClick={() => choose(tab(), option.label)}>
                    <span data-slot="option-label">{option.label}</span>
                    <Show when={option.description}>
                      <span data-slot="option-description">{option.description}</span>
                    </Show>
                    <Show when={answerOf(tab()).includes(option.label)}>
                      <span data-slot="option-check">✓</span>
                    </Show>
                  </button>
                )}
              </For>
              <Show
                when={customOpen()}
                fallback={
                  <button
                    type="button"
                    data-slot="question-custom"
                    onClick={() => {
                      setDraft(custom[tab()] ?? "")
                      setCustomOpen(true)
                    }}
                  >
                    {t("ui.messagePart.option.typeOwnAnswer")}
                    <Show when={custom[tab()]}>
                      {(text) => <span data-slot="custom-text"> {text()}</span>}
                    </Show>
                    <Show when={custom[tab()] && answerOf(tab()).includes(custom[tab()])}>
                      <span data-slot="option-check">✓</span>
                    </Show>
                  </button>
                }
              >
                <form
                  data-slot="question-custom-form"
                  onSubmit={(event) => {
                    event.preventDefault()
                    submitCustom(tab())
                  }}
                >
                  <input
                    ref={(el) => queueMicrotask(() => el.focus())}
                    placeholder={t("ui.question.custom.placeholder")}
                    value={draft()}
                    onInput={(event) => setDraft(event.currentTarget.value)}
                  />
                  <button type="submit">{q().multiple ? t("ui.common.add") : t("ui.common.submit")}</button>
                  <button type="button" onClick={() => setCustomOpen(false)}>
                    {t("ui.common.cancel")}
                  </button>
                </form>
              </Show>
            </div>
          )}
        </Show>
      </Show>
      <div data-slot="question-actions">
        <button type="button" data-action="dismiss" onClick={() => void data.rejectQuestion({ requestID: props.request.id }).catch(() => {})}>
          {t("ui.common.dismiss")}
        </button>
        <Show when={!single() && tab() === confirmTab()}>
          <button type="button" data-action="submit" onClick={submitAll}>
            {t("ui.common.submit")}
          </button>
        </Show>
        <Show when={!single() && tab() < confirmTab() && questions()[tab()]?.multiple}>
          <button type="button" data-action="next" disabled={answerOf(tab()).length === 0} onClick={() => goTo(tab() + 1)}>
            {t("ui.common.next")}
          </button>
        </Show>
      </div>
    </div>
  )
}
