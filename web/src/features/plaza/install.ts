// Installing catalogue skills into the agent server, one at a time or as a batch.

import type { SkillRecord } from "./client"

/** What installing needs from the agent server and the catalogue. */
export type SkillTarget = {
  create(skill: { name: string; description: string; content: string }): Promise<unknown>
  commands(): Promise<{ name: string; source?: string }[]>
  counted(id: string): Promise<void>
  log: Pick<Console, "log" | "error">
}

export type InstallOutcome = "installed" | "exists" | "failed"

export function isAlreadyInstalled(error: unknown): boolean {
  if (!error || typeof error !== "object") return false
  const e = error as { name?: unknown; status?: unknown; response?: { status?: unknown } }
  return e.name === "SkillAlreadyExistsError" || e.status === 409 || e.response?.status === 409
}

export async function installOne(target: SkillTarget, skill: SkillRecord): Promise<InstallOutcome> {
  try {
    await target.create({ name: skill.name, description: skill.description, content: skill.content })
  } catch (error) {
    if (isAlreadyInstalled(error)) return "exists"
    target.log.error(`[SkillsPlaza] install failed: ${skill.name}`, error)
    return "failed"
  }
  void target.counted(skill.id).catch(() => {})
  return "installed"
}

export async function refreshCommands(target: SkillTarget): Promise<void> {
  try {
    const skills = (await target.commands()).filter((c) => c.source === "skill")
    target.log.log("[SkillsPlaza] refreshCommands: got", skills.length, skills.map((c) => c.name))
  } catch (error) {
    target.log.error("[SkillsPlaza] refreshCommands failed", error)
  }
}

/** The toast after a batch, or null when nothing was installed and nothing existed. */
export function batchToastText(installed: number, existing: number): string | null {
  if (installed > 0 && existing > 0) return `${installed} 个 Skill 安装成功，${existing} 个已存在`
  if (installed > 0) return `${installed} 个 Skill 安装成功`
  if (existing > 0) return `${existing} 个 Skill 已存在，无需重复安装`
  return null
}

/** Installs the skills strictly one after another; `progress` gets done / total after each. */
export async function installBatch(
  target: SkillTarget,
  skills: SkillRecord[],
  progress: (done: number, total: number) => void,
): Promise<{ installed: number; existing: number }> {
  let installed = 0
  let existing = 0
  progress(0, skills.length)
  for (const skill of skills) {
    const outcome = await installOne(target, skill)
    if (outcome === "installed") installed++
    if (outcome === "exists") existing++
    progress(installed + existing, skills.length)
  }
  if (installed > 0) await refreshCommands(target)
  return { installed, existing }
}
