// The demo tour's steps, its saved progress and where its card goes.
import type { IconName } from "../../ui/icons"

export type Placement = "top" | "bottom" | "left" | "right" | "center"
export type TourStep = { title: string; description: string; icon: IconName; target?: string; placement: Placement; tip?: string }

export const GUIDE_KEY = "zentil_demo_guide"
export const CARD_WIDTH = 300
export const CARD_GAP = 14
export const LIT_MARGIN = 8
export const EDGE = 8
export const DEFAULT_CARD_HEIGHT = 200

export const TOUR_STEPS: TourStep[] = [
  { title: "发送消息", description: "在下方输入框输入任意问题，试着和 AI 打个招呼", icon: "comment", target: '[data-component="prompt-input"]', placement: "top" },
  { title: "@ 引用文件", description: "输入 @ 可以选择文件，让 AI 读懂文件内容", icon: "brain", target: '[data-component="prompt-input"]', placement: "top" },
  { title: "斜杠命令", description: "输入 / 可以浏览可用命令和已安装的 Skills 技能", icon: "console", target: '[data-component="prompt-input"]', placement: "top" },
  { title: "Skills 技能", description: "点击这里查看和选择已安装的 AI 技能，我们已为你预装了常用技能", icon: "brain", target: 'button[aria-label="技能"]', placement: "top" },
  { title: "语音输入", description: "点击麦克风图标，或按下右 Alt 键快速启动语音输入", icon: "microphone", target: 'button[aria-label="语音输入"]', placement: "left" },
  { title: "切换模型", description: "点击底部的模型名称，选择不同的 AI 模型", icon: "models", target: '[data-tour="model-selector"]', placement: "left", tip: "💡 首次使用若未显示模型，请重启应用即可" },
  { title: "预览文件", description: "左侧是你的文件目录，和文件夹中的文件一一对应。点击任意文件即可预览", icon: "code-lines", target: "#sidebar-file-tree-slot", placement: "right" },
  { title: "新建对话", description: "点击 + 按钮创建新对话，每个对话保持独立上下文", icon: "plus", target: '[data-tour="new-session"]', placement: "bottom" },
  { title: "工作目录", description: "点击顶部项目名，可以添加和切换不同的工作目录", icon: "folder", target: '[data-tour="project-switcher"]', placement: "bottom" },
  { title: "Skills 广场", description: "浏览和安装各种 AI 技能扩展，增强Zentil的能力", icon: "models", target: '[data-tour="skills-plaza"]', placement: "top" },
  { title: "研究速递", description: "每日推送与你研究方向相关的最新论文，点击即可查看今日推荐", icon: "glasses", target: 'button[aria-label="研究速递"]', placement: "bottom" },
  { title: "并行运行", description: "Zentil支持多项目同时运行，互不干扰。你可以同时处理论文、数据和汇报，效率加倍！", icon: "providers", placement: "center" },
]

export const LAST_STEP = TOUR_STEPS.length - 1

type KeyValue = Pick<Storage, "getItem" | "setItem" | "removeItem">

/**
 * The saved progress: a whole number from 0 up starts there (at most the last step), 12 or more
 * is the finished tour. Anything else (missing, unparsable, negative or fractional) starts anew.
 */
export function loadProgress(storage: KeyValue): { step: number; finished: boolean } {
  try {
    const value = JSON.parse(storage.getItem(GUIDE_KEY) ?? "null") as { step?: unknown } | null
    if (!value || typeof value !== "object") return { step: 0, finished: false }
    const step = value.step ?? 0
    if (typeof step !== "number" || !Number.isInteger(step) || step < 0) return { step: 0, finished: false }
    return { step: Math.min(step, LAST_STEP), finished: step >= TOUR_STEPS.length }
  } catch {
    return { step: 0, finished: false }
  }
}

export function saveProgress(storage: KeyValue, step: number, now = Date.now()) {
  try {
    storage.setItem(GUIDE_KEY, JSON.stringify({ step, ts: now }))
  } catch {
    // storage full or blocked: the tour goes on unsaved
  }
}

export function clearProgress(storage: KeyValue) {
  try {
    storage.removeItem(GUIDE_KEY)
  } catch {
    // nothing saved to remove
  }
}

export type Rect = { top: number; left: number; width: number; height: number }

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high))

/** Where the card stands next to the target, or null for the corner. */
export function computeCardPos(rect: Rect | null, placement: Placement, cardHeight: number, viewport: { width: number; height: number }): { top: number; left: number } | null {
  if (!rect || placement === "center") return null
  const H = cardHeight
  let left = rect.left + rect.width / 2 - CARD_WIDTH / 2
  let top: number
  const middle = rect.top + rect.height / 2 - H / 2
  switch (placement) {
    case "top":
      top = rect.top - LIT_MARGIN - CARD_GAP - H
      break
    case "bottom":
      top = rect.top + rect.height + LIT_MARGIN + CARD_GAP
      break
    case "left":
      top = middle
      left = rect.left - LIT_MARGIN - CARD_GAP - CARD_WIDTH
      break
    case "right":
      top = middle
      left = rect.left + rect.width + LIT_MARGIN + CARD_GAP
      break
  }
  left = clamp(left, EDGE, viewport.width - CARD_WIDTH - EDGE)
  top = clamp(top, EDGE, viewport.height - H - EDGE)

  const lit = { top: rect.top - LIT_MARGIN, left: rect.left - LIT_MARGIN, bottom: rect.top + rect.height + LIT_MARGIN, right: rect.left + rect.width + LIT_MARGIN }
  const overlaps = left < lit.right && left + CARD_WIDTH > lit.left && top < lit.bottom && top + H > lit.top
  if (overlaps) {
    top = viewport.height - lit.bottom > H + CARD_GAP ? lit.bottom + CARD_GAP : lit.top - CARD_GAP - H
    top = clamp(top, EDGE, viewport.height - H - EDGE)
  }
  return { top, left }
}
