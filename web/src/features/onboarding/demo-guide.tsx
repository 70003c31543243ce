// The twelve-step demo tour: a card per step beside the element it talks about, which is lit
// while the rest of the window dims.
import { createEffect, createSignal, For, on, onCleanup, Show } from "solid-js"
import { Icon } from "../../ui/icon"
import "./onboarding.css"
import { clearProgress, computeCardPos, DEFAULT_CARD_HEIGHT, LAST_STEP, LIT_MARGIN, loadProgress, saveProgress, TOUR_STEPS, type Rect } from "./tour"

export const COLLAPSE_MS = 2000
export const FOLLOW_MS = 400

export function DemoGuide(props: { onClose: () => void; onOpenLink?: (url: string) => void; guideUrl?: string; storage?: Storage }) {
  const storage = props.storage ?? localStorage
  const start = loadProgress(storage)
  const [step, setStep] = createSignal(start.step)
  const [finished, setFinished] = createSignal(start.finished)
  const [collapsed, setCollapsed] = createSignal(false)
  const [rect, setRect] = createSignal<Rect | null>(null)
  const [clickedTarget, setClickedTarget] = createSignal(false)
  const [cardHeight, setCardHeight] = createSignal(DEFAULT_CARD_HEIGHT)
  const [viewport, setViewport] = createSignal({ width: window.innerWidth, height: window.innerHeight })
  let card: HTMLDivElement | undefined
  let collapseTimer: ReturnType<typeof setTimeout> | undefined
  onCleanup(() => clearTimeout(collapseTimer))

  const current = () => TOUR_STEPS[step()]
  const moveTo = (next: number) => {
    setStep(next)
    setCollapsed(false)
    saveProgress(storage, next)
  }
  const handleNext = () => {
    if (step() >= LAST_STEP) {
      setFinished(true)
      setCollapsed(false)
      saveProgress(storage, TOUR_STEPS.length)
    } else moveTo(step() + 1)
  }
  const handlePrev = () => step() > 0 && moveTo(step() - 1)
  const goToStep = (index: number) => index >= 0 && index <= LAST_STEP && moveTo(index)
  const handleClose = () => {
    clearProgress(storage)
    props.onClose()
  }
  const collapse = () => {
    setCollapsed(true)
    clearTimeout(collapseTimer)
    collapseTimer = setTimeout(() => setCollapsed(false), COLLAPSE_MS)
  }
  const expand = () => {
    clearTimeout(collapseTimer)
    setCollapsed(false)
  }

  // Follow the step's target while the tour runs.
  createEffect(
    on([step, finished], ([, done]) => {
      setClickedTarget(false)
      const selector = current().target
      if (done || !selector) return setRect(null)
      const measure = () => {
        const element = document.querySelector(selector)
        const box = element?.getBoundingClientRect()
        setViewport({ width: window.innerWidth, height: window.innerHeight })
        setRect(box && (box.width > 0 || box.height > 0) ? { top: box.top, left: box.left, width: box.width, height: box.height } : null)
      }
      measure()
      let frame = 0
      const soon = () => {
        cancelAnimationFrame(frame)
        frame = requestAnimationFrame(measure)
      }
      const timer = setInterval(measure, FOLLOW_MS)
      window.addEventListener("resize", soon)
      window.addEventListener("scroll", soon, true)
      const onClick = (event: MouseEvent) => {
        const target = event.target as Element | null
        if (target instanceof Element && target.closest(selector)) setClickedTarget(true)
      }
      document.addEventListener("click", onClick, true)
      onCleanup(() => {
        clearInterval(timer)
        cancelAnimationFrame(frame)
        window.removeEventListener("resize", soon)
        window.removeEventListener("scroll", soon, true)
        document.removeEventListener("click", onClick, true)
      })
    }),
  )
  // The card's height, once per step.
  createEffect(
    on(step, () => {
      const frame = requestAnimationFrame(() => card && card.offsetHeight > 0 && setCardHeight(card.offsetHeight))
      onCleanup(() => cancelAnimationFrame(frame))
    }),
  )

  const position = () => computeCardPos(rect(), current().placement, cardHeight(), viewport())
  const litVisible = () => !finished() && !collapsed() && !clickedTarget() && rect() !== null
  const cardStyle = () => {
    const pos = position()
    if (pos && !collapsed() && !finished()) return { top: `${pos.top}px`, left: `${pos.left}px`, width: "300px" }
    return { bottom: "80px", right: "16px" }
  }

  return (
    <div data-component="demo-guide">
      <Show when={rect()}>
        {(r) => (
          <div
            data-slot="tour-lit"
            class="tour-lit"
            style={{
              top: `${r().top - LIT_MARGIN}px`,
              left: `${r().left - LIT_MARGIN}px`,
              width: `${r().width + LIT_MARGIN * 2}px`,
              height: `${r().height + LIT_MARGIN * 2}px`,
              opacity: litVisible() ? 1 : 0,
            }}
          />
        )}
      </Show>
      <Show
        when={!collapsed()}
        fallback={
          <button type="button" data-slot="tour-bubble" class="tour-bubble" title={`功能引导 ${step() + 1}/12`} onClick={expand}>
            {step() + 1}/12
          </button>
        }
      >
        <div ref={card} data-slot="tour-card" class="tour-card" style={cardStyle()}>
          <Show
            when={!finished()}
            fallback={
              <>
                <header class="tour-head">
                  <Icon name="models" class="tour-blue" />
                  <span class="flex-1">引导完成</span>
                  <button type="button" title="关闭引导" aria-label="关闭引导" onClick={handleClose}>✕</button>
                </header>
                <div class="tour-finished">
                  <div class="text-3xl">🎉</div>
                  <h3>你已掌握Zentil核心功能！</h3>
                  <p>
                    现在可以打开自己的项目，
                    <br />
                    开始真正的 AI 辅助研究之旅
                  </p>
                  <button type="button" class="tour-primary w-full" onClick={() => (props.guideUrl ? props.onOpenLink?.(props.guideUrl) : window.open())}>
                    ▶ 观看 1 分钟快速上手视频
                  </button>
                  <p class="text-xs opacity-70">
                    随时点击左下角 <b>?</b> 按钮可重新查看引导
                  </p>
                  <button type="button" class="tour-plain" onClick={handleClose}>开始使用 →</button>
                </div>
              </>
            }
          >
            <header class="tour-head">
              <Icon name="models" class="tour-blue" />
              <span data-slot="tour-title" class="flex-1">功能引导 · {step() + 1}/12</span>
              <button type="button" title="收起" aria-label="收起" data-action="tour-collapse" onClick={collapse}>⌄</button>
              <button type="button" title="关闭引导" aria-label="关闭引导" data-action="tour-close" onClick={handleClose}>✕</button>
            </header>
            <div class="tour-marks">
              <For each={TOUR_STEPS}>
                {(s, i) => (
                  <button type="button" title={s.title} data-done={i() <= step() ? "" : undefined} data-current={i() === step() ? "" : undefined} onClick={() => goToStep(i())} />
                )}
              </For>
            </div>
            <div class="tour-body">
              <span class="tour-icon">
                <Icon name={current().icon} class="tour-blue" />
              </span>
              <div>
                <h3 data-slot="tour-step-title">{current().title}</h3>
                <p>{current().description}</p>
                <Show when={current().tip}>
                  <p class="tour-tip">{current().tip}</p>
                </Show>
              </div>
            </div>
            <footer class="tour-foot">
              <Show when={step() > 0} fallback={<button type="button" class="tour-plain" onClick={handleClose}>跳过引导</button>}>
                <button type="button" class="tour-plain" onClick={handlePrev}>← 上一步</button>
              </Show>
              <button type="button" data-action="tour-next" class="tour-primary" onClick={handleNext}>
                {step() >= LAST_STEP ? "完成" : "知道了 →"}
              </button>
            </footer>
          </Show>
        </div>
      </Show>
    </div>
  )
}
