#!/usr/bin/python3
"""Builds the template workbook res/Kolvex.xl_: the sheet "Kolvex" with the seven headings in
row 1, column widths for a file list, a Japanese font and A4 landscape printing one page wide.

Run with Debian's python3 (it sees python3-xlsxwriter):
    /usr/bin/python3 scripts/make-template.py [OUTPUT]
"""
import datetime
import os
import shutil
import sys
import tempfile

import xlsxwriter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT = "Noto Sans CJK JP"  # what fontconfig finds on Linux; other desktops substitute
HEADINGS = [
    # text, column width in characters
    ("ファイル名", 40),
    ("ディレクトリ", 60),
    ("サイズ", 14),
    ("日付", 11),
    ("時間", 9),
    ("ボリューム", 16),
    ("TYPE", 6),
]
ROW_HEIGHT = 13.5  # the height the list writer gives every row it fills


def build(path):
    book = xlsxwriter.Workbook(
        path, {"default_format_properties": {"font_name": FONT, "font_size": 10}}
    )
    # A fixed date keeps the file the same from one run to the next.
    book.set_properties({"created": datetime.datetime(2024, 1, 1)})
    sheet = book.add_worksheet("Kolvex")
    heading = book.add_format(
        {
            "font_name": FONT,
            "font_size": 10,
            "bold": True,
            "align": "center",
            "valign": "vcenter",
            "bg_color": "#D9D9D9",
            "border": 1,
        }
    )
    # The cells the list writer fills take their column's format: sizes with thousands
    # separators, date, time and type centred.
    size = book.add_format({"font_name": FONT, "font_size": 10, "num_format": "#,##0"})
    centred = book.add_format({"font_name": FONT, "font_size": 10, "align": "center"})
    column_formats = {"サイズ": size, "日付": centred, "時間": centred, "TYPE": centred}
    for col, (text, width) in enumerate(HEADINGS):
        sheet.set_column(col, col, width, column_formats.get(text))
        sheet.write(0, col, text, heading)
    sheet.set_default_row(ROW_HEIGHT)
    sheet.set_row(0, ROW_HEIGHT)
    sheet.freeze_panes(1, 0)
    sheet.set_paper(9)  # A4
    sheet.set_landscape()
    sheet.fit_to_pages(1, 0)  # one page wide, as many pages tall as needed
    sheet.set_margins(left=0.5, right=0.5, top=0.6, bottom=0.6)
    book.close()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "res", "Kolvex.xl_")
    # xlsxwriter wants the .xlsx extension; the template ships under its own name.
    with tempfile.TemporaryDirectory() as tmp:
        made = os.path.join(tmp, "Kolvex.xlsx")
        build(made)
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        shutil.copyfile(made, out)


if __name__ == "__main__":
    main()
