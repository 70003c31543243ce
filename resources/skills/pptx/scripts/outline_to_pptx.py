#!/usr/bin/env python3
"""Build a .pptx from a Markdown outline: '#' slide titles, '-' bullets, '>' speaker notes."""
import argparse
import sys

try:
    from pptx import Presentation
except ImportError:
    sys.exit("python-pptx is missing: add it to Zentil's Python environment first.")


def parse(markdown: str):
    slides = []
    for raw in markdown.splitlines():
        line = raw.rstrip()
        if line.startswith("#"):
            slides.append({"title": line.lstrip("#").strip(), "bullets": [], "notes": []})
        elif not slides:
            continue
        elif line.lstrip().startswith(("- ", "* ")):
            level = (len(line) - len(line.lstrip())) // 2
            slides[-1]["bullets"].append((min(level, 4), line.lstrip()[2:].strip()))
        elif line.startswith(">"):
            slides[-1]["notes"].append(line[1:].strip())
        elif line.strip():
            slides[-1]["bullets"].append((0, line.strip()))
    return slides


def layout(deck, name: str, fallback: int):
    for candidate in deck.slide_layouts:
        if candidate.name == name:
            return candidate
    return deck.slide_layouts[min(fallback, len(deck.slide_layouts) - 1)]


def build(slides, template=None):
    deck = Presentation(template) if template else Presentation()
    for index, spec in enumerate(slides):
        if index == 0 and not spec["bullets"]:
            slide = deck.slides.add_slide(layout(deck, "Title Slide", 0))
        else:
            slide = deck.slides.add_slide(layout(deck, "Title and Content", 1))
        if slide.shapes.title is not None:
            slide.shapes.title.text = spec["title"]
        body = next((p for p in slide.placeholders if p.placeholder_format.idx == 1), None)
        if body is not None and spec["bullets"]:
            frame = body.text_frame
            frame.clear()
            for i, (level, text) in enumerate(spec["bullets"]):
                paragraph = frame.paragraphs[0] if i == 0 else frame.add_paragraph()
                paragraph.text = text
                paragraph.level = level
        if spec["notes"]:
            slide.notes_slide.notes_text_frame.text = "\n".join(spec["notes"])
    return deck


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("outline")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--template")
    args = parser.parse_args()
    with open(args.outline, encoding="utf-8") as f:
        slides = parse(f.read())
    if not slides:
        sys.exit("The outline has no '#' slide titles.")
    build(slides, args.template).save(args.output)
    print(f"Wrote {args.output} with {len(slides)} slides")


if __name__ == "__main__":
    main()
