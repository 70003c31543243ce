#!/usr/bin/env python3
"""Build a .docx from simple Markdown: headings, paragraphs, lists, emphasis, tables, page breaks."""
import argparse
import re
import sys

try:
    import docx
    from docx.enum.text import WD_BREAK
except ImportError:
    sys.exit("python-docx is missing: set up Zentil's Python environment first.")

INLINE = re.compile(r"(\*\*\*[^*]+\*\*\*|\*\*[^*]+\*\*|\*[^*]+\*|`[^`]+`)")


def add_inline(paragraph, text: str) -> None:
    for piece in INLINE.split(text):
        if not piece:
            continue
        if piece.startswith("***"):
            run = paragraph.add_run(piece[3:-3])
            run.bold = run.italic = True
        elif piece.startswith("**"):
            paragraph.add_run(piece[2:-2]).bold = True
        elif piece.startswith("*"):
            paragraph.add_run(piece[1:-1]).italic = True
        elif piece.startswith("`"):
            run = paragraph.add_run(piece[1:-1])
            run.font.name = "Consolas"
        else:
            paragraph.add_run(piece)


def style_or_default(document, name: str, fallback: str = "Normal") -> str:
    return name if name in [s.name for s in document.styles] else fallback


def join_lines(lines) -> str:
    """Soft-wrapped lines joined as one paragraph; no blank is put between two CJK characters."""
    text = lines[0]
    for line in lines[1:]:
        glue = "" if text and line and ord(text[-1]) > 0x2E7F and ord(line[0]) > 0x2E7F else " "
        text += glue + line
    return text


def split_row(line: str):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def convert(markdown: str, template=None):
    document = docx.Document(template) if template else docx.Document()
    lines = markdown.splitlines()
    i = 0
    paragraph_lines = []

    def flush():
        if paragraph_lines:
            add_inline(document.add_paragraph(), join_lines(paragraph_lines))
            paragraph_lines.clear()

    while i < len(lines):
        line = lines[i].rstrip()
        heading = re.match(r"^(#{1,6})\s+(.*)$", line)
        bullet = re.match(r"^\s*[-*+]\s+(.*)$", line)
        number = re.match(r"^\s*\d+[.)]\s+(.*)$", line)
        if not line.strip():
            flush()
        elif line.strip() == "---":
            flush()
            document.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
        elif heading:
            flush()
            level = len(heading.group(1))
            if level == 1:
                document.add_heading(heading.group(2), level=0)
            else:
                document.add_heading(heading.group(2), level=min(level - 1, 9))
        elif bullet:
            flush()
            add_inline(document.add_paragraph(style=style_or_default(document, "List Bullet")), bullet.group(1))
        elif number:
            flush()
            add_inline(document.add_paragraph(style=style_or_default(document, "List Number")), number.group(1))
        elif line.lstrip().startswith("|") and i + 1 < len(lines) and re.match(r"^\s*\|?\s*:?-+", lines[i + 1]):
            flush()
            header = split_row(line)
            rows = []
            i += 2
            while i < len(lines) and lines[i].lstrip().startswith("|"):
                rows.append(split_row(lines[i]))
                i += 1
            table = document.add_table(rows=1 + len(rows), cols=len(header))
            table.style = style_or_default(document, "Table Grid", table.style.name if table.style else "Normal Table")
            for col, text in enumerate(header):
                cell = table.rows[0].cells[col]
                cell.text = ""
                cell.paragraphs[0].add_run(text).bold = True
            for r, row in enumerate(rows, start=1):
                for col in range(len(header)):
                    table.rows[r].cells[col].text = row[col] if col < len(row) else ""
            continue
        else:
            paragraph_lines.append(line.strip())
        i += 1
    flush()
    return document


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("markdown")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--template", help="a .docx whose styles to use")
    args = parser.parse_args()
    with open(args.markdown, encoding="utf-8") as f:
        document = convert(f.read(), args.template)
    document.save(args.output)
    print(f"Wrote {args.output}")


if __name__ == "__main__":
    main()
