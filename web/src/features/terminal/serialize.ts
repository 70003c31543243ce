// The screen as text an emulator can replay: every row of the normal screen (scrollback
// included) with its SGR attributes, CRLF between rows unless the next row continues a wrapped
// one, then the cursor position; with the alternate screen active, the switch and its rows.

export interface SerialCell {
  getChars(): string
  getWidth(): number
  getFgColor(): number
  getBgColor(): number
  isBold(): number
  isItalic(): number
  isUnderline(): number
  isStrikethrough(): number
  isInverse(): number
  isInvisible(): number
  isFaint(): number
  isBlink(): number
}

export interface SerialLine {
  readonly length: number
  readonly isWrapped: boolean
  getCell(x: number): SerialCell | undefined
}

export interface SerialBuffer {
  readonly type: "normal" | "alternate"
  readonly length: number
  readonly cursorX: number
  readonly cursorY: number
  getLine(y: number): SerialLine | undefined
}

export interface SerialTerminal {
  readonly rows: number
  readonly buffer: { readonly active: SerialBuffer; readonly normal: SerialBuffer; readonly alternate: SerialBuffer }
}

/** Colours the emulator reports for cells without their own (the theme's, as 0xRRGGBB). */
export interface SerialDefaults {
  foreground: number
  background: number
}

export function hexColor(color: string): number {
  const hex = color.replace(/^#/, "")
  return /^[0-9a-f]{6}$/i.test(hex) ? parseInt(hex, 16) : 0
}

function sgrOf(cell: SerialCell, defaults: SerialDefaults): string {
  const codes: string[] = []
  if (cell.isBold()) codes.push("1")
  if (cell.isFaint()) codes.push("2")
  if (cell.isItalic()) codes.push("3")
  if (cell.isUnderline()) codes.push("4")
  if (cell.isBlink()) codes.push("5")
  if (cell.isInverse()) codes.push("7")
  if (cell.isInvisible()) codes.push("8")
  if (cell.isStrikethrough()) codes.push("9")
  const fg = cell.getFgColor()
  const bg = cell.getBgColor()
  if (fg !== defaults.foreground) codes.push(`38;2;${(fg >> 16) & 255};${(fg >> 8) & 255};${fg & 255}`)
  if (bg !== defaults.background) codes.push(`48;2;${(bg >> 16) & 255};${(bg >> 8) & 255};${bg & 255}`)
  return codes.join(";")
}

/** One row: text with SGR changes, trailing unstyled blanks dropped. */
function serializeLine(line: SerialLine, defaults: SerialDefaults): string {
  const parts: string[] = []
  let style = ""
  let pendingBlank = ""
  for (let x = 0; x < line.length; x++) {
    const cell = line.getCell(x)
    if (!cell || cell.getWidth() === 0) continue
    const chars = cell.getChars() || " "
    const sgr = sgrOf(cell, defaults)
    if (sgr === "" && style === "" && chars === " ") {
      pendingBlank += " "
      continue
    }
    parts.push(pendingBlank)
    pendingBlank = ""
    if (sgr !== style) {
      parts.push(sgr === "" ? "\x1b[0m" : `\x1b[0;${sgr}m`)
      style = sgr
    }
    parts.push(chars)
  }
  if (style !== "") parts.push("\x1b[0m")
  return parts.join("")
}

function serializeRows(buffer: SerialBuffer, defaults: SerialDefaults, from = 0): string {
  const out: string[] = []
  for (let y = from; y < buffer.length; y++) {
    const line = buffer.getLine(y)
    if (!line) continue
    if (y > from && !line.isWrapped) out.push("\r\n")
    out.push(serializeLine(line, defaults))
  }
  return out.join("")
}

export function serializeTerminal(term: SerialTerminal, defaults: SerialDefaults): string {
  const normal = term.buffer.normal
  let text = serializeRows(normal, defaults)
  // Every row is written, so the replayed screen ends where this one does and the cursor's
  // place on the visible screen carries over as it is.
  text += `\x1b[${normal.cursorY + 1};${normal.cursorX + 1}H`
  if (term.buffer.active.type === "alternate") {
    text += "\x1b[?1049h\x1b[H" + serializeRows(term.buffer.alternate, defaults)
  }
  return text
}
