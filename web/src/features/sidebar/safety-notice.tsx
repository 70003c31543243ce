// The notice shown before a folder is opened for the first time. Its texts are fixed.
import { Dialog } from "../../ui/dialog"
import { Button } from "../../ui/button"

const SECTIONS = [
  ["📁 文件操作提醒", "Zentil在执行删除、修改等文件操作前，会先征得您的确认。请仔细阅读每次操作提示，确认无误后再点击允许。"],
  ["📋 免责声明", "Zentil是 AI 辅助工具，可能产生不准确的结果。对于因 AI 操作导致的文件丢失或修改，请自行做好备份。建议在重要项目中启用版本控制（如 Git）。"],
  ["🔒 隐私与数据安全", "Zentil不会主动收集您的文件数据。但您的对话内容和引用的文件片段会发送至第三方 AI 模型服务商进行处理。请勿在对话中输入高度敏感的个人信息或机密数据。"],
] as const

export function SafetyNotice(props: { onConfirm: () => void }) {
  return (
    <Dialog class="safety-notice" fit>
      <div data-component="safety-notice" class="flex w-[440px] max-w-full flex-col gap-3 p-1">
        <div class="flex items-center gap-2">
          <span aria-hidden="true" class="text-20-medium">⚠️</span>
          <h2 class="text-16-medium">使用须知</h2>
        </div>
        <p class="text-13-regular">首次打开此目录，请阅读以下提醒</p>
        {SECTIONS.map(([title, text]) => (
          <section class="flex flex-col gap-1 rounded-md p-3">
            <h3 class="text-13-medium">{title}</h3>
            <p class="text-12-regular leading-relaxed">{text}</p>
          </section>
        ))}
        <Button variant="primary" data-action="safety-confirm" autofocus onClick={() => props.onConfirm()}>
          知道了，开始使用
        </Button>
      </div>
    </Dialog>
  )
}
