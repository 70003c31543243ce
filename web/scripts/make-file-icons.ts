// Writes src/ui/file-icons/sprite.svg: one symbol per icon name of the file icon table.
// Run with `npx vite-node scripts/make-file-icons.ts` after changing the table.
import fs from "node:fs"
import path from "node:path"
import { allSymbols } from "../src/ui/file-icon-table"

const hue = (name: string) => {
  let h = 0
  for (const ch of name.replace(/Open|_light/g, "")) h = (h * 31 + ch.charCodeAt(0)) % 360
  return h
}
const label = (name: string) => {
  const base = name.replace(/^Folder/, "").replace(/Open|_light/g, "").replace(/_/g, "")
  const caps = base.match(/[A-Z0-9]/g) ?? []
  return (caps.length >= 2 ? caps.slice(0, 2).join("") : base.slice(0, 2)).toUpperCase()
}

function symbol(name: string): string {
  const color = `hsl(${hue(name)}, 55%, 52%)`
  if (name.startsWith("Folder")) {
    const open = name.includes("Open")
    const body = open
      ? `<path d="M1.5 4.5h5l1.5 1.5h6.5v1.5H4.2L2 13.5H1.5z" fill="${color}" opacity=".65"/><path d="M4 7.5h11.5L13 13.5H1.8z" fill="${color}"/>`
      : `<path d="M1.5 3.5h5l1.5 1.5h6.5v8.5h-13z" fill="${color}"/>`
    const tag = name === "Folder" || name === "FolderOpen" ? "" : `<text x="10.5" y="12.6" font-size="4.2" font-family="sans-serif" font-weight="700" fill="#fff" text-anchor="middle">${label(name)}</text>`
    return `<symbol id="${name}" viewBox="0 0 16 16">${body}${tag}</symbol>`
  }
  const tag = name === "Document" ? `<path d="M5 8h6M5 10h6M5 12h4" stroke="${color}" stroke-width="1"/>` : `<rect x="2.5" y="8.5" width="11" height="5.5" rx="1" fill="${color}"/><text x="8" y="12.9" font-size="4.4" font-family="sans-serif" font-weight="700" fill="#fff" text-anchor="middle">${label(name)}</text>`
  return `<symbol id="${name}" viewBox="0 0 16 16"><path d="M3.5 1.5h6l3 3v10h-9z" fill="none" stroke="currentColor" stroke-opacity=".55"/>${tag}</symbol>`
}

const out = path.resolve(import.meta.dirname, "../src/ui/file-icons/sprite.svg")
const symbols = allSymbols().map(symbol).join("\n")
fs.writeFileSync(out, `<svg xmlns="http://www.w3.org/2000/svg" style="display:none">\n${symbols}\n</svg>\n`)
console.log(`${allSymbols().length} symbols written to ${path.relative(process.cwd(), out)}`)
