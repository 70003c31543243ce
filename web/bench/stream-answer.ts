// The long Markdown answer of bench/stream_answer.py: about 150 KB with headings, paragraphs,
// lists, tables, inline math and many fenced code blocks. Deterministic.
const WORDS = "the agent reads files and writes answers while the page renders every block of text as it arrives from the stream with code and lists".split(" ")

export function longAnswer(size = 150_000): string {
  const out: string[] = []
  let length = 0
  for (let i = 0; length < size; i++) {
    const words = Array.from({ length: 40 }, (_, k) => WORDS[(i + k) % WORDS.length]).join(" ")
    const pieces = [
      `## Section ${i}\n\n${words[0].toUpperCase()}${words.slice(1)}, with \`inline code\` and $x_${i}$ math.\n\n`,
      `\`\`\`python\ndef step_${i}(value):\n    total = value * ${i}\n    return total + ${i % 7}\n\`\`\`\n\n`,
      i % 3 === 0 ? `- first point ${i}\n- second point with **bold**\n- third point\n\n` : "",
      i % 5 === 0 ? `| key | value |\n|---|---|\n| a${i} | ${i * 3} |\n\n` : "",
    ]
    for (const p of pieces) {
      out.push(p)
      length += p.length
    }
  }
  return out.join("")
}

export function chunksOf(text: string, count = 3202): string[] {
  const size = Math.max(1, Math.floor(text.length / count))
  const out: string[] = []
  for (let k = 0; k < text.length; k += size) out.push(text.slice(k, k + size))
  return out
}
