// The two-step welcome of a first run.
import { createSignal, Show } from "solid-js"
import { Icon } from "../../ui/icon"
import "./onboarding.css"

export function Onboarding(props: { onComplete: () => void; onOpenProject: () => void; onOpenDemo: () => Promise<void> }) {
  const [step, setStep] = createSignal<1 | 2>(1)
  const [preparing, setPreparing] = createSignal(false)
  const openDemo = async () => {
    setPreparing(true)
    try {
      await props.onOpenDemo()
    } finally {
      setPreparing(false)
    }
  }
  return (
    <div data-component="onboarding" class="onboarding">
      <Show
        when={step() === 2}
        fallback={
          <div class="onboarding-step">
            <div class="onboarding-brand">Zentil</div>
            <div class="onboarding-brand-small">ZENTIL</div>
            <h1>欢迎使用Zentil</h1>
            <p>你的全能智能研究伙伴，只为让你专注创新</p>
            <button type="button" data-action="onboarding-start" class="onboarding-primary" onClick={() => setStep(2)}>
              开始使用
            </button>
          </div>
        }
      >
        <div class="onboarding-step">
          <div class="onboarding-icon">
            <Icon name="models" size="large" />
          </div>
          <h1>准备就绪！</h1>
          <p>
            强烈推荐先体验 Demo
            <br />3 分钟了解Zentil的全部核心功能
          </p>
          <div class="onboarding-actions">
            <button type="button" data-action="onboarding-demo" class="onboarding-primary" disabled={preparing()} onClick={() => void openDemo()}>
              <Show when={preparing()} fallback={<>» 第一次使用：体验 Demo</>}>
                正在准备...
              </Show>
            </button>
            <p class="onboarding-hint">打开示例项目，快速掌握 AI 对话、文件预览等功能</p>
            <button
              type="button"
              data-action="onboarding-open-project"
              class="onboarding-link"
              onClick={() => {
                props.onComplete()
                props.onOpenProject()
              }}
            >
              我之前用过，直接打开项目 →
            </button>
          </div>
        </div>
      </Show>
      <div class="onboarding-dots">
        <span data-current={step() === 1 ? "" : undefined} />
        <span data-current={step() === 2 ? "" : undefined} />
      </div>
    </div>
  )
}
