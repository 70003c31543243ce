// The Python set-up banner: the set-up dialog with its progress view, the status card that the
// help menu asks for, and the one-time ready toast. Its texts are fixed and do not follow the
// page's language.
import { For, Show, type Accessor } from "solid-js"
import { Portal } from "solid-js/web"
import { createPythonSetup, nativePythonDeps, type PythonSetupDeps } from "./python-setup"
import { pct, stageLabel, stageSettled, type PythonSetupProgress } from "./python-setup-state"
import "./python-setup.css"

const FEATURES = [
  ["📊", "数据分析与可视化（Excel、CSV 自动处理）"],
  ["📄", "智能文档处理（Word、PDF 批量操作）"],
  ["🔬", "学术研究工具（统计分析、文献处理）"],
  ["🤖", "AI 自动编程（Python 脚本生成与执行）"],
] as const

export function ProgressView(props: { progress: PythonSetupProgress | null; errorText: string | null }) {
  const settled = () => stageSettled(props.progress)
  return (
    <div data-component="python-progress">
      <div data-slot="python-progress-row">
        <Show when={settled()} fallback={<span data-slot="python-spinner" aria-hidden="true" />}>
          <span data-slot="python-stage-sign">{props.progress?.stage === "done" ? "✅" : "⚠️"}</span>
        </Show>
        <span data-slot="python-stage">{stageLabel(props.progress)}</span>
        <span data-slot="python-pct">{pct(props.progress)}%</span>
      </div>
      <Show when={!settled()}>
        <p data-slot="python-note">安装过程可能需要几分钟，请耐心等待。</p>
      </Show>
      <div data-slot="python-bar">
        <div data-slot="python-bar-fill" style={{ width: `${pct(props.progress)}%` }} />
      </div>
      <Show when={props.errorText}>
        <div data-slot="python-error">{props.errorText}</div>
      </Show>
    </div>
  )
}

export function PythonSetupBanner(props: { forceShow: Accessor<boolean>; deps?: Partial<PythonSetupDeps> }) {
  const setup = createPythonSetup({ ...nativePythonDeps, ...props.deps }, () => props.forceShow())
  return (
    <Portal>
      <Show when={setup.dialogShown()}>
        <div data-component="python-setup" class="python-layer" role="dialog" aria-modal="true" aria-label="配置 Python 环境">
          <div data-slot="python-card" class="python-card">
            <header data-slot="python-header">
              <span data-slot="python-tile">🐍</span>
              <div>
                <div data-slot="python-title">配置 Python 环境</div>
                <div data-slot="python-subtitle">解锁更强大的数据处理能力</div>
              </div>
              <Show when={!setup.installing()}>
                <button type="button" data-action="python-close" data-slot="python-cross" aria-label="关闭" onClick={setup.handleClose}>
                  ✕
                </button>
              </Show>
            </header>
            <Show
              when={setup.installing()}
              fallback={
                <div data-slot="python-intro">
                  <p>安装 Python 环境后，您可以使用以下增强功能：</p>
                  <ul>
                    <For each={FEATURES}>
                      {([sign, text]) => (
                        <li>
                          <span>{sign}</span> <span>{text}</span>
                        </li>
                      )}
                    </For>
                  </ul>
                  <p data-slot="python-hint">不安装也可以正常使用 AI 对话、文件预览等基础功能。安装过程约需 2-5 分钟，不会影响已有环境。</p>
                  <Show when={setup.errorText()}>
                    <div data-slot="python-error">{setup.errorText()}</div>
                  </Show>
                </div>
              }
            >
              <ProgressView progress={setup.lastProgress()} errorText={setup.errorText()} />
            </Show>
            <footer data-slot="python-footer">
              <Show
                when={setup.installing()}
                fallback={
                  <>
                    <Show
                      when={setup.errorText()}
                      fallback={
                        <>
                          <button type="button" data-action="python-never-remind" onClick={setup.handleNeverRemind}>
                            不再提醒
                          </button>
                          <button type="button" data-action="python-remind-later" onClick={setup.handleRemindLater}>
                            下次提醒我
                          </button>
                        </>
                      }
                    >
                      <button type="button" data-action="python-dismiss" onClick={setup.handleClose}>
                        关闭
                      </button>
                    </Show>
                    <button type="button" data-action="python-install" data-variant="primary" onClick={setup.handlePrimary}>
                      {setup.errorText() ? "重试" : "一键安装 Python"}
                    </button>
                  </>
                }
              >
                <button type="button" data-action="python-cancel" disabled={setup.cancelling()} onClick={() => void setup.handleCancel()}>
                  {setup.cancelling() ? "取消中..." : "取消安装"}
                </button>
              </Show>
            </footer>
          </div>
        </div>
      </Show>
      <Show when={setup.cardShown()}>
        <div data-component="python-status" class="python-layer" onClick={setup.closeCard}>
          <div data-slot="python-status-card" class="python-card" style={{ width: "400px" }} onClick={(event) => event.stopPropagation()}>
            <div data-slot="python-status-sign">✅</div>
            <div data-slot="python-title">Python 环境已就绪</div>
            <p data-slot="python-version">版本：{setup.status()?.version ?? "未知"}</p>
            <p data-slot="python-path">路径：{setup.status()?.python_path ?? "未知"}</p>
            <button type="button" data-action="python-status-ok" data-variant="primary" onClick={setup.closeCard}>
              确定
            </button>
          </div>
        </div>
      </Show>
      <Show when={setup.toastVisible()}>
        <div data-component="python-ready-toast" onClick={setup.closeToast}>
          <span>✅</span>
          <span>Python 环境已就绪</span>
          <Show when={setup.status()?.version}>
            <span data-slot="python-toast-version">{setup.status()?.version}</span>
          </Show>
        </div>
      </Show>
    </Portal>
  )
}
