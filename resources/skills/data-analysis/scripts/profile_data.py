#!/usr/bin/env python3
"""Profile a CSV/TSV/Excel file: encoding, columns, types, missing values, statistics."""
import argparse
import os
import sys

try:
    import pandas as pd
except ImportError:
    sys.exit("pandas is missing: set up Zentil's Python environment first.")


def detect_encoding(path):
    with open(path, "rb") as f:
        head = f.read(200_000)
    if head.startswith(b"\xef\xbb\xbf"):
        return "utf-8-sig"
    try:
        head.decode("utf-8")
        return "utf-8"
    except UnicodeDecodeError:
        pass
    try:
        import chardet

        guess = chardet.detect(head).get("encoding")
        if guess:
            return "gb18030" if guess.lower() in ("gb2312", "gbk") else guess
    except ImportError:
        pass
    return "gb18030"


def load(path, sheet):
    ext = os.path.splitext(path)[1].lower()
    if ext in (".xlsx", ".xlsm", ".xls"):
        return pd.read_excel(path, sheet_name=sheet if sheet is not None else 0), "excel"
    encoding = detect_encoding(path)
    sep = "\t" if ext == ".tsv" else None
    return pd.read_csv(path, encoding=encoding, sep=sep, engine="python"), encoding


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("path")
    parser.add_argument("--sheet", help="Excel sheet name")
    args = parser.parse_args()
    frame, source = load(args.path, args.sheet)
    print(f"# {os.path.basename(args.path)} ({source})")
    print(f"{frame.shape[0]} rows x {frame.shape[1]} columns\n")
    print("| column | type | missing | distinct | example |")
    print("|---|---|---|---|---|")
    for column in frame.columns:
        s = frame[column]
        example = s.dropna().iloc[0] if s.notna().any() else ""
        print(f"| {column} | {s.dtype} | {int(s.isna().sum())} | {s.nunique()} | {str(example)[:30]} |")
    numeric = frame.select_dtypes("number")
    if not numeric.empty:
        print("\n## Numeric columns\n")
        print(numeric.describe().T.round(4).to_string())
    categorical = [c for c in frame.columns if frame[c].dtype == object and frame[c].nunique() <= 20]
    for column in categorical[:5]:
        print(f"\n## {column}: counts\n")
        print(frame[column].value_counts(dropna=False).to_string())
    duplicated = int(frame.duplicated().sum())
    if duplicated:
        print(f"\nNote: {duplicated} fully duplicated row(s).")


if __name__ == "__main__":
    main()
