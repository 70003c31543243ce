"""A long Markdown answer as a model streams it: about 150 KB in about 3,200 chunks, with headings,
paragraphs, lists, tables, inline math and many fenced code blocks. Deterministic."""

WORDS = ("the agent reads files and writes answers while the page renders every block of text "
         "as it arrives from the stream with code and lists").split()


CODE = {
    "python": lambda i: f"```python\ndef step_{i}(value):\n    total = value * {i}\n    return total + {i % 7}\n```\n\n",
    "typescript": lambda i: f"```ts\nexport async function step{i}(value: number): Promise<string> {{\n"
                            f"  const total = value * {i} // scaled\n  return `${{total + {i % 7}}}`\n}}\n```\n\n",
}


def answer(size=150_000, code="python"):
    out = []
    i = 0
    while sum(len(s) for s in out) < size:
        words = " ".join(WORDS[(i + k) % len(WORDS)] for k in range(40))
        out.append(f"## Section {i}\n\n{words.capitalize()}, with `inline code` and $x_{i}$ math.\n\n")
        out.append(CODE[code](i))
        if i % 3 == 0:
            out.append(f"- first point {i}\n- second point with **bold**\n- third point\n\n")
        if i % 5 == 0:
            out.append(f"| key | value |\n|---|---|\n| a{i} | {i * 3} |\n\n")
        i += 1
    return "".join(out)


def chunks(text, count=3202):
    size = max(1, len(text) // count)
    return [text[k:k + size] for k in range(0, len(text), size)]
