// The "Create skill" dialog: a name, a template and a description, stored as a skill of the
// agent server (POST /skill), after which the skill is a slash command.
import { createSignal, For, Show } from "solid-js"
import { useLanguage } from "../../context/language"
import { Button } from "../../ui/button"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import "./create-skill.css"

export type SkillTemplate = { id: string; label: string; description: string; content: string }

export const SKILL_TEMPLATES: SkillTemplate[] = [
  { id: "blank", label: "Blank", description: "", content: "" },
  {
    id: "commit-helper",
    label: "Commit Helper",
    description: "Generate conventional commit messages from staged changes",
    content: [
      "# Commit Helper",
      "",
      "1. Analyse the staged changes: run `git diff --cached`.",
      '2. Write the message in the conventional commit format "type(scope): description".',
      "   Types: feat, fix, docs, style, refactor, test, chore.",
      "3. Keep the subject line under 72 characters.",
      "4. Add a body that explains what and why for complex changes.",
      "5. Present the message for confirmation before committing.",
      "",
    ].join("\n"),
  },
  {
    id: "code-reviewer",
    label: "Code Reviewer",
    description: "Review code for quality, security, and best practices",
    content: [
      "# Code Reviewer",
      "",
      "Review the code for:",
      "- code quality and readability",
      "- security issues",
      "- performance",
      "- best practices",
      "",
      "List the issues by severity (critical > warning > suggestion). For each give the file path",
      "and line and a suggested fix.",
      "",
    ].join("\n"),
  },
  {
    id: "report-writer",
    label: "报告撰写",
    description: "分析项目并撰写结构化报告",
    content: [
      "# 报告撰写",
      "",
      "分析当前项目，用中文撰写一份结构化报告：",
      "1. 项目概述",
      "2. 架构分析",
      "3. 代码质量",
      "4. 改进建议（按优先级排列）",
      "",
      "引用具体的文件路径和代码片段。",
      "",
    ].join("\n"),
  },
]

type NameError = "skill.create.error.required" | "skill.create.error.format"

/** The translation key of what is wrong with a name, or undefined when it can be sent. */
export function skillNameError(name: string): NameError | undefined {
  const trimmed = name.trim()
  if (!trimmed) return "skill.create.error.required"
  if (!/^[A-Za-z0-9-]+$/.test(trimmed)) return "skill.create.error.format"
  return undefined
}

/** Whether a failed POST /skill says that the skill exists already. */
export function isSkillExists(error: unknown): boolean {
  if (!error || typeof error !== "object") return false
  const e = error as { name?: unknown; status?: unknown; response?: { status?: unknown } }
  return e.name === "SkillAlreadyExistsError" || e.status === 409 || e.response?.status === 409
}

function errorMessage(error: unknown): string | undefined {
  if (!error || typeof error !== "object") return typeof error === "string" && error ? error : undefined
  const e = error as { message?: unknown; data?: { message?: unknown } }
  if (typeof e.data?.message === "string" && e.data.message) return e.data.message
  return typeof e.message === "string" && e.message ? e.message : undefined
}

export type NewSkill = { name: string; description: string; content: string }

export function DialogCreateSkill(props: { create: (skill: NewSkill) => Promise<unknown>; onCreated?: (name: string) => void }) {
  const language = useLanguage()
  const t = (key: string) => language.t(key) ?? key
  const dialog = useDialog()
  const [name, setName] = createSignal("")
  const [description, setDescription] = createSignal("")
  const [template, setTemplate] = createSignal("blank")
  const [content, setContent] = createSignal("")
  const [error, setError] = createSignal("")
  const [saving, setSaving] = createSignal(false)

  const choose = (item: SkillTemplate) => {
    setTemplate(item.id)
    setDescription(item.description)
    setContent(item.content)
  }

  const submit = async () => {
    if (saving()) return
    const problem = skillNameError(name())
    if (problem) return setError(t(problem))
    setSaving(true)
    setError("")
    try {
      await props.create({ name: name().trim(), description: description().trim(), content: content() })
    } catch (e) {
      setError(isSkillExists(e) ? t("skill.create.error.exists") : (errorMessage(e) ?? "Failed to create skill"))
      setSaving(false)
      return
    }
    setSaving(false)
    props.onCreated?.(name().trim())
    dialog.close()
  }

  return (
    <Dialog title={t("skill.create.title")} description={t("skill.create.description")} class="create-skill-dialog">
      <form data-component="create-skill" onSubmit={(e) => (e.preventDefault(), void submit())}>
        <label data-slot="create-skill-field">
          <span>{t("skill.create.name")}</span>
          <input
            data-slot="create-skill-name"
            autofocus
            placeholder={t("skill.create.name.placeholder")}
            value={name()}
            aria-invalid={error() && skillNameError(name()) ? "true" : undefined}
            onInput={(e) => (setName(e.currentTarget.value), setError(""))}
          />
        </label>
        <div data-slot="create-skill-field">
          <span>{t("skill.create.template")}</span>
          <div data-slot="create-skill-templates" role="group" aria-label={t("skill.create.template")}>
            <For each={SKILL_TEMPLATES}>
              {(item) => (
                <button
                  type="button"
                  data-slot="create-skill-template"
                  data-template={item.id}
                  aria-pressed={template() === item.id}
                  title={item.description || undefined}
                  onClick={() => choose(item)}
                >
                  {item.label}
                </button>
              )}
            </For>
          </div>
        </div>
        <label data-slot="create-skill-field">
          <span>{t("skill.create.skillDescription")}</span>
          <textarea
            data-slot="create-skill-description"
            rows={3}
            placeholder="Describe what this skill does"
            value={description()}
            onInput={(e) => setDescription(e.currentTarget.value)}
          />
        </label>
        <Show when={error()}>
          <p data-slot="create-skill-error" role="alert">
            {error()}
          </p>
        </Show>
        <div data-slot="create-skill-actions">
          <Button variant="ghost" onClick={() => dialog.close()}>
            {t("skill.create.cancel")}
          </Button>
          <Button variant="primary" type="submit" data-slot="create-skill-submit" disabled={saving()}>
            {saving() ? "..." : t("skill.create.button")}
          </Button>
        </div>
      </form>
    </Dialog>
  )
}
