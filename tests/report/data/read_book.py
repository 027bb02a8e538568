#!/usr/bin/python3
"""Prints what the XlsReport tests check in a produced workbook, as JSON.

    /usr/bin/python3 read_book.py BOOK.xlsx [SHEET]

Two readers look at the book: the package's own XML (values decoded the way the format says,
_xHHHH_ included, which openpyxl leaves as it is) and openpyxl (types, styles, row heights,
footer, column widths, names, the other sheets).
"""
import hashlib
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"
SPACE = "{http://www.w3.org/XML/1998/namespace}space"
ESCAPED = re.compile("_x([0-9A-Fa-f]{4})_")


def decode(text):
    return ESCAPED.sub(lambda m: chr(int(m.group(1), 16)), text)


def item_text(si):
    # The runs' texts, phonetic hints left out.
    return "".join(
        t.text or "" for t in si.iter(NS + "t") if t not in si.findall(f"{NS}rPh/{NS}t")
    )


def sheet_part(z, name):
    book = ET.fromstring(z.read("xl/workbook.xml"))
    rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
    targets = {r.get("Id"): r.get("Target") for r in rels.iter(REL + "Relationship")}
    for s in book.iter(NS + "sheet"):
        if s.get("name") == name:
            rid = s.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id")
            target = targets[rid]
            return target[1:] if target.startswith("/") else "xl/" + target
    raise KeyError(name)


def xml_cells(z, part):
    strings, preserved = [], []
    if "xl/sharedStrings.xml" in z.namelist():
        sst = ET.fromstring(z.read("xl/sharedStrings.xml"))
        for si in sst.iter(NS + "si"):
            strings.append(decode(item_text(si)))
            preserved.append(any(t.get(SPACE) == "preserve" for t in si.iter(NS + "t")))
    root = ET.fromstring(z.read(part))
    cells = {}
    order = []
    for row in root.iter(NS + "row"):
        refs = []
        for c in row.iter(NS + "c"):
            ref, kind = c.get("r"), c.get("t", "n")
            v = c.find(NS + "v")
            extra = {}
            if kind == "s":
                value = strings[int(v.text)]
                extra["preserve"] = preserved[int(v.text)]
            elif kind == "inlineStr":
                value = decode(item_text(c.find(NS + "is")))
            elif v is None:
                value = None
            elif kind == "n":
                value = int(v.text) if re.fullmatch("-?[0-9]+", v.text) else float(v.text)
            else:
                value = v.text
            cells[ref] = {"v": value, "t": kind, "s": int(c.get("s", "0")), **extra}
            refs.append(ref)
        order.append({"r": int(row.get("r")), "cells": refs})
    children = [child.tag.replace(NS, "") for child in root]
    dimension = root.find(NS + "dimension")
    footer = root.find(f"{NS}headerFooter/{NS}oddFooter")
    header = root.find(f"{NS}headerFooter/{NS}oddHeader")
    return {
        "cells": cells,
        "rows": order,
        "children": children,
        "dimension": dimension.get("ref") if dimension is not None else None,
        "footer": footer.text if footer is not None else None,
        "header": header.text if header is not None else None,
    }


def side(s):
    return s.style if s is not None else None


def styled(cell):
    fill = cell.fill
    return {
        "ov": cell.value,
        "bold": bool(cell.font.b),
        "italic": bool(cell.font.i),
        "font": cell.font.name,
        "fill": fill.fill_type,
        "fill_rgb": fill.fgColor.rgb if fill.fill_type else None,
        "borders": [side(cell.border.left), side(cell.border.right),
                    side(cell.border.top), side(cell.border.bottom)],
        "horizontal": cell.alignment.horizontal,
        "number_format": cell.number_format,
    }


def main():
    path = sys.argv[1]
    name = sys.argv[2] if len(sys.argv) > 2 else "Kolvex"
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        digests = {n: hashlib.sha1(z.read(n)).hexdigest() for n in names}
        types = ET.fromstring(z.read("[Content_Types].xml"))
        overrides = [o.get("PartName") for o in types.iter(CT + "Override")]
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        rel_types = [r.get("Type").rsplit("/", 1)[-1] for r in rels.iter(REL + "Relationship")]
        sheet = xml_cells(z, sheet_part(z, name))
        workbook = ET.fromstring(z.read("xl/workbook.xml"))
        defined = {d.get("name"): d.text for d in workbook.iter(NS + "definedName")}

    book = openpyxl.load_workbook(path)
    ws = book[name]
    for ref, cell in sheet["cells"].items():
        cell.update(styled(ws[ref]))
    heights = {
        str(i): {"ht": d.ht, "custom": bool(d.customHeight)}
        for i, d in ws.row_dimensions.items()
        if d.ht is not None
    }
    others = {}
    for other in book.worksheets:
        if other.title != name:
            others[other.title] = {
                c.coordinate: c.value for row in other.iter_rows() for c in row if c.value is not None
            }
    out = {
        "parts": names,
        "digests": digests,
        "overrides": overrides,
        "relationships": rel_types,
        "sheets": book.sheetnames,
        "defined_names": defined,
        "page": {
            "paper": ws.page_setup.paperSize,
            "orientation": ws.page_setup.orientation,
            "fit_to_page": bool(ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage),
            "fit_width": ws.page_setup.fitToWidth,
            "fit_height": ws.page_setup.fitToHeight,
        },
        "widths": {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth},
        "heights": heights,
        "footer_sections": {
            "left": ws.oddFooter.left.text,
            "center": ws.oddFooter.center.text,
            "right": ws.oddFooter.right.text,
        },
        "others": others,
        **sheet,
    }
    json.dump(out, sys.stdout, ensure_ascii=True, default=str)


if __name__ == "__main__":
    main()
