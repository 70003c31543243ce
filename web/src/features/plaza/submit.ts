// Turning a chosen skill folder into a catalogue submission.

export const TEXT_EXTENSIONS = new Set(["md", "txt", "ts", "js", "tsx", "jsx", "py", "sh", "json", "yaml", "yml", "toml", "css", "html"])
export const BROWSER_FOLDER_LIMIT = 5 * 1024 * 1024

export const TEXTS = {
  tooLarge: "文件夹总大小不能超过 5MB",
  noSkillFile: "文件夹中未找到 SKILL.md 文件",
  missingTitle: "请填写标题并上传 Skill 文件夹",
  badTitle: "标题只能包含英文字母、数字和连字符（如 my-skill）",
  missingDescription: "请填写简介",
}

export type FolderFile = { name: string; text: () => Promise<string>; size?: number }

const extension = (name: string) => {
  const dot = name.lastIndexOf(".")
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase()
}
const isSkillFile = (name: string) => (name.split("/").pop() ?? "").toLowerCase() === "skill.md"

/** SKILL.md followed by every other text file as a fenced block under a file comment. */
export async function assembleSkillContent(files: FolderFile[]): Promise<string> {
  const skill = files.find((f) => isSkillFile(f.name))
  if (!skill) throw new Error(TEXTS.noSkillFile)
  let content = await skill.text()
  for (const file of files) {
    if (file === skill) continue
    const ext = extension(file.name)
    if (!TEXT_EXTENSIONS.has(ext)) continue
    content += `\n\n<!-- file: ${file.name} -->\n\`\`\`${ext}\n${await file.text()}\n\`\`\``
  }
  return content
}

/** The front matter's name and description, when the text starts with a block between --- lines. */
export function parseFrontmatter(text: string): { name?: string; description?: string } {
  const match = /^---\r?\n([\s\S]*?)\r?\n---/.exec(text)
  if (!match) return {}
  const found: { name?: string; description?: string } = {}
  for (const line of match[1].split(/\r?\n/)) {
    const field = /^(name|description):\s*(.*)$/.exec(line)
    if (field) found[field[1] as "name" | "description"] = field[2].trim().replace(/^(["'])(.*)\1$/, "$2")
  }
  return found
}

/** The first problem of a submission, or null. */
export function checkSubmission(title: string, content: string, description: string): string | null {
  if (!title.trim() || !content) return TEXTS.missingTitle
  if (!/^[A-Za-z0-9-]+$/.test(title.trim())) return TEXTS.badTitle
  if (!description.trim()) return TEXTS.missingDescription
  return null
}

/** A browser folder upload: its files by path below the chosen folder, at most 5 MiB in all. */
export function browserFolderFiles(list: ArrayLike<File>): { folder: string; files: FolderFile[] } {
  const files = Array.from(list)
  const total = files.reduce((n, f) => n + f.size, 0)
  if (total > BROWSER_FOLDER_LIMIT) throw new Error(TEXTS.tooLarge)
  const relative = (f: File) => (f as File & { webkitRelativePath?: string }).webkitRelativePath || f.name
  const folder = relative(files[0] ?? ({ name: "" } as File)).split("/")[0] ?? ""
  return {
    folder,
    files: files.map((f) => ({ name: relative(f).split("/").slice(1).join("/") || f.name, size: f.size, text: () => f.text() })),
  }
}
