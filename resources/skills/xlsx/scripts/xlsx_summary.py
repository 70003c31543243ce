#!/usr/bin/env python3
"""Summarise the sheets of an Excel workbook: size, columns, types, missing values, sample rows."""
import argparse
import sys

try:
    import pandas as pd
except ImportError:
    sys.exit("pandas is missing: set up Zentil's Python environment first.")


def pick_sheets(path: str, sheet):
    names = pd.ExcelFile(path).sheet_names
    if sheet is None:
        return names
    if sheet.isdigit() and 1 <= int(sheet) <= len(names):
        return [names[int(sheet) - 1]]
    if sheet in names:
        return [sheet]
    sys.exit(f"No sheet {sheet!r}; sheets are: {', '.join(names)}")


def describe(frame: "pd.DataFrame", rows: int) -> str:
    lines = [f"{frame.shape[0]} rows x {frame.shape[1]} columns", ""]
    lines.append("| column | type | missing | example |")
    lines.append("|---|---|---|---|")
    for column in frame.columns:
        series = frame[column]
        example = series.dropna().iloc[0] if series.notna().any() else ""
        lines.append(f"| {column} | {series.dtype} | {int(series.isna().sum())} | {str(example)[:40]} |")
    lines.append("")
    lines.append(frame.head(rows).to_string(max_colwidth=30))
    numeric = frame.select_dtypes("number")
    if not numeric.empty:
        lines.append("")
        lines.append(numeric.describe().T.round(3).to_string())
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("workbook")
    parser.add_argument("--sheet", help="sheet name or 1-based number")
    parser.add_argument("--rows", type=int, default=5, help="sample rows to show")
    parser.add_argument("--header", type=int, default=0, help="0-based header row")
    args = parser.parse_args()
    for name in pick_sheets(args.workbook, args.sheet):
        frame = pd.read_excel(args.workbook, sheet_name=name, header=args.header)
        print(f"## Sheet: {name}\n")
        print(describe(frame, args.rows))
        print()


if __name__ == "__main__":
    main()
