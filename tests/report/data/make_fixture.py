#!/usr/bin/python3
"""Makes the template workbooks the XlsReport tests start from.

    /usr/bin/python3 make_fixture.py KIND OUTPUT

KIND is one of:
  rich       the sheet "Kolvex" with headings, marked cells, a styled row, a formula with its
             calculation chain, a page header, a picture, column widths, a print area, and a
             second sheet: everything a produced book must keep
  picture    the sheet "Kolvex" with a picture and no page header or footer
  nosheet    a workbook whose only sheet is not called "Kolvex"
  nostrings  the sheet "Kolvex" holding numbers only, so the book has no shared strings
  noworkbook a zip file that is no workbook
"""
import base64
import os
import shutil
import sys
import tempfile
import zipfile

import xlsxwriter

# A 2x2 PNG picture.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg=="
)
HEADINGS = ["TPL-A", "TPL-B", "TPL-C", "TPL-D", "TPL-E", "TPL-F", "TPL-G"]

CALC_CHAIN = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
    '<c r="K1" i="1"/></calcChain>'
)


def rich(path, tmp):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Kolvex")
    heading = book.add_format({"bold": True, "bg_color": "#C0C0C0"})
    italic = book.add_format({"italic": True, "font_color": "#0000FF"})
    shaded = book.add_format({"bg_color": "#FFFF00"})
    for col, text in enumerate(HEADINGS):
        sheet.write(0, col, text, heading)
    sheet.write("B3", "template B3", italic)
    sheet.write("J5", "keep me")
    sheet.write_formula("K1", "=1+2", None, 3)
    sheet.set_row(6, None, shaded)  # row 7: cells written there take the row's format
    sheet.set_column(0, 0, 33)
    sheet.set_column(1, 1, 52)
    sheet.set_header("&CKolvex header")
    sheet.print_area("A1:G100")
    picture = os.path.join(tmp, "dot.png")
    with open(picture, "wb") as f:
        f.write(PNG)
    sheet.insert_image("L2", picture)
    other = book.add_worksheet("Other")
    other.write("A1", "other sheet")
    other.write("A2", 42)
    book.close()
    add_calc_chain(path)


def add_calc_chain(path):
    """xlsxwriter writes no calculation chain; a template saved by a spreadsheet has one."""
    with zipfile.ZipFile(path) as z:
        parts = [(i, z.read(i.filename)) for i in z.infolist()]
    out = path + ".new"
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in parts:
            if info.filename == "[Content_Types].xml":
                data = data.replace(
                    b"</Types>",
                    b'<Override PartName="/xl/calcChain.xml" ContentType="application/'
                    b'vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>',
                )
            elif info.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace(
                    b"</Relationships>",
                    b'<Relationship Id="rId99" Type="http://schemas.openxmlformats.org/'
                    b'officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>'
                    b"</Relationships>",
                )
            z.writestr(info, data)
        z.writestr("xl/calcChain.xml", CALC_CHAIN)
    os.replace(out, path)


def picture(path, tmp):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Kolvex")
    sheet.write("A1", "with a picture")
    sheet.set_landscape()
    dot = os.path.join(tmp, "dot.png")
    with open(dot, "wb") as f:
        f.write(PNG)
    sheet.insert_image("C3", dot)
    book.close()


def nosheet(path, tmp):
    book = xlsxwriter.Workbook(path)
    book.add_worksheet("Other").write("A1", "no list here")
    book.close()


def nostrings(path, tmp):
    book = xlsxwriter.Workbook(path)
    book.add_worksheet("Kolvex").write("A1", 1)
    book.close()


def noworkbook(path, tmp):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("readme.txt", "just a zip")


def main():
    kind, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        made = os.path.join(tmp, "fixture.xlsx")
        globals()[kind](made, tmp)
        shutil.copyfile(made, out)


if __name__ == "__main__":
    main()
