#!/usr/bin/env python3
"""Extract text from a PDF page by page (pypdf, else the pdftotext program), or find a phrase."""
import argparse
import shutil
import subprocess
import sys


def parse_pages(spec, count):
    if not spec:
        return list(range(1, count + 1))
    pages = []
    for part in spec.split(","):
        part = part.strip()
        if "-" in part:
            start, end = part.split("-", 1)
            pages.extend(range(int(start), int(end) + 1))
        elif part:
            pages.append(int(part))
    return [p for p in pages if 1 <= p <= count]


def with_pypdf(path, spec):
    from pypdf import PdfReader

    reader = PdfReader(path)
    return [(n, reader.pages[n - 1].extract_text() or "") for n in parse_pages(spec, len(reader.pages))]


def with_pdftotext(path, spec):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    count = next(int(line.split()[-1]) for line in info.splitlines() if line.startswith("Pages:"))
    out = []
    for n in parse_pages(spec, count):
        text = subprocess.run(["pdftotext", "-layout", "-f", str(n), "-l", str(n), path, "-"],
                              capture_output=True, text=True, check=True).stdout
        out.append((n, text))
    return out


def extract(path, spec):
    try:
        return with_pypdf(path, spec)
    except ImportError:
        pass
    if shutil.which("pdftotext") and shutil.which("pdfinfo"):
        return with_pdftotext(path, spec)
    sys.exit("Neither pypdf nor pdftotext is available: add 'pypdf' in Zentil's Python environment dialog.")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("pdf")
    parser.add_argument("--pages", help="e.g. 1-3,7")
    parser.add_argument("--find", help="print only the lines that contain this phrase (case-insensitive)")
    args = parser.parse_args()
    pages = extract(args.pdf, args.pages)
    if args.find:
        needle = args.find.lower()
        hits = 0
        for number, text in pages:
            for line in text.splitlines():
                if needle in line.lower():
                    print(f"p. {number}: {line.strip()}")
                    hits += 1
        print(f"{hits} matching line(s)")
        return
    empty = 0
    for number, text in pages:
        print(f"=== page {number} ===")
        print(text.strip())
        empty += not text.strip()
    if pages and empty == len(pages):
        print("(no text layer: the PDF is probably scanned and needs OCR)", file=sys.stderr)


if __name__ == "__main__":
    main()
