#!/usr/bin/env python3
"""Convert a .docx file to Markdown: headings, lists, emphasis and tables."""
import argparse
import sys

try:
    import docx
    from docx.document import Document as DocumentType
    from docx.table import Table
    from docx.text.paragraph import Paragraph
except ImportError:
    sys.exit("python-docx is missing: set up Zentil's Python environment first.")


def iter_blocks(document: DocumentType):
    """Paragraphs and tables in document order."""
    body = document.element.body
    for child in body.iterchildren():
        tag = child.tag.rsplit("}", 1)[-1]
        if tag == "p":
            yield Paragraph(child, document)
        elif tag == "tbl":
            yield Table(child, document)


def run_text(paragraph: Paragraph) -> str:
    parts = []
    for run in paragraph.runs:
        text = run.text
        if not text:
            continue
        if run.bold and run.italic:
            text = f"***{text.strip()}*** " if text.endswith(" ") else f"***{text}***"
        elif run.bold:
            text = f"**{text.strip()}** " if text.endswith(" ") else f"**{text}**"
        elif run.italic:
            text = f"*{text.strip()}* " if text.endswith(" ") else f"*{text}*"
        parts.append(text)
    return "".join(parts).strip()


def paragraph_markdown(paragraph: Paragraph) -> str:
    style = (paragraph.style.name or "").lower() if paragraph.style is not None else ""
    text = run_text(paragraph)
    if not text:
        return ""
    if style == "title":
        return f"# {text}"
    if style.startswith("heading"):
        level = style.replace("heading", "").strip()
        depth = int(level) if level.isdigit() else 1
        return f"{'#' * min(depth + 1, 6)} {text}"
    if "list number" in style:
        return f"1. {text}"
    if "list" in style:
        return f"- {text}"
    return text


def table_markdown(table: Table) -> str:
    rows = []
    for row in table.rows:
        cells = [" ".join(c.text.split()).replace("|", "\\|") for c in row.cells]
        rows.append("| " + " | ".join(cells) + " |")
    if not rows:
        return ""
    width = len(table.rows[0].cells)
    rows.insert(1, "|" + "---|" * width)
    return "\n".join(rows)


def convert(path: str) -> str:
    document = docx.Document(path)
    blocks = []
    for block in iter_blocks(document):
        text = table_markdown(block) if isinstance(block, Table) else paragraph_markdown(block)
        if text:
            blocks.append(text)
    return "\n\n".join(blocks) + "\n"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("docx")
    parser.add_argument("-o", "--output")
    args = parser.parse_args()
    markdown = convert(args.docx)
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(markdown)
    else:
        sys.stdout.write(markdown)


if __name__ == "__main__":
    main()
