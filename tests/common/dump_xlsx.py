"""Reads a workbook back with openpyxl and prints what the tests compare, as JSON.

Usage: /usr/bin/python3 dump_xlsx.py BOOK.xlsx [SHEET]
"""
import json
import sys

import openpyxl


def cell_style(cell):
    border = cell.border
    return {
        "bold": bool(cell.font and cell.font.b),
        "fill": cell.fill.fill_type if cell.fill else None,
        "horizontal": cell.alignment.horizontal if cell.alignment else None,
        "border": all(
            side is not None and side.style is not None
            for side in (border.left, border.right, border.top, border.bottom)
        ),
    }


def main():
    path = sys.argv[1]
    name = sys.argv[2] if len(sys.argv) > 2 else "Kolvex"
    book = openpyxl.load_workbook(path)
    sheet = book[name]
    cells = {}
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            cells[cell.coordinate] = {
                "v": cell.value,
                "t": cell.data_type,
                **cell_style(cell),
            }
    heights = {}
    for index, dim in sheet.row_dimensions.items():
        if dim.ht is not None:
            heights[str(index)] = {"ht": dim.ht, "custom": bool(dim.customHeight)}
    footer = sheet.oddFooter
    out = {
        "sheets": book.sheetnames,
        "max_row": sheet.max_row,
        "cells": cells,
        "heights": heights,
        "footer": {
            "left": footer.left.text,
            "center": footer.center.text,
            "right": footer.right.text,
        },
        "widths": {k: v.width for k, v in sheet.column_dimensions.items() if v.width},
    }
    json.dump(out, sys.stdout, ensure_ascii=False, default=str)


if __name__ == "__main__":
    main()
