#!/usr/bin/env python3
"""Print the outline of a .pptx: slide titles, text and speaker notes, as Markdown."""
import argparse
import sys

try:
    from pptx import Presentation
except ImportError:
    sys.exit("python-pptx is missing: add it to Zentil's Python environment first.")


def shape_lines(shape, skip):
    if shape == skip or not shape.has_text_frame:
        return []
    lines = []
    for paragraph in shape.text_frame.paragraphs:
        text = "".join(run.text for run in paragraph.runs).strip()
        if text:
            lines.append("  " * paragraph.level + "- " + text)
    return lines


def outline(path: str) -> str:
    deck = Presentation(path)
    out = []
    for number, slide in enumerate(deck.slides, start=1):
        title_shape = slide.shapes.title
        title = title_shape.text.strip() if title_shape is not None and title_shape.has_text_frame else ""
        out.append(f"# {number}. {title or '(untitled)'}")
        for shape in slide.shapes:
            out.extend(shape_lines(shape, title_shape))
            if shape.has_table:
                for row in shape.table.rows:
                    out.append("| " + " | ".join(cell.text.strip() for cell in row.cells) + " |")
        if slide.has_notes_slide:
            notes = slide.notes_slide.notes_text_frame.text.strip()
            for line in notes.splitlines():
                out.append("> " + line)
        out.append("")
    return "\n".join(out)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("pptx")
    args = parser.parse_args()
    print(outline(args.pptx))


if __name__ == "__main__":
    main()
