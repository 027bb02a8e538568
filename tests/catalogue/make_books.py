#!/usr/bin/python3
"""Makes the workbooks the catalogue reader is tried on, from a workbook Kolvex wrote.

    /usr/bin/python3 make_books.py KIND BASE OUTPUT [ARGUMENT]

  openpyxl           BASE loaded and saved again by openpyxl
  spreadsheet        what a person's spreadsheet may make of it: sizes as texts, dates and
                     times as serial numbers (some dates with their time of day and no time
                     cell), names as inline strings (some as rich text runs with a reading),
                     an extra column, an extra sheet before it, a prefix on every element
  sheets N           the rows cut into N sheets "Kolvex", "Kolvex (2)", ..., each with its
                     heading row, and an extra sheet after them; the properties name them
  malformed PART     PART's XML cut off in the middle of a tag
  mismatched PART    PART with an end tag that closes the wrong element
  drop PART          PART left out
  big N              the rows repeated to N rows, so that the sheet is cut into many pieces
  badsize ROW        row ROW's size made a text that is no number
  bomb PART MIB      PART, the shared strings, followed by MIB MiB of tiny strings: a part
                     that inflates about a thousandfold
"""
import re
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def parts_of(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i.filename) for i in z.infolist()}, [
            i.filename for i in z.infolist()
        ]


def write(path, parts, order):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name in order:
            if name in parts:
                z.writestr(name, parts[name])
        for name in parts:
            if name not in order:
                z.writestr(name, parts[name])


def shared_strings(xml):
    out = []
    for si in re.findall(rb"<si>(.*?)</si>", xml, re.S):
        out.append(b"".join(re.findall(rb"<t[^>]*>(.*?)</t>", si, re.S)))
    return out


CELL = re.compile(rb'<c r="([A-Z]+)(\d+)"((?: s="\d+")?)((?: t="s")?)><v>([^<]*)</v></c>')


def serial_date(text):
    y, m, d = (int(x) for x in text.split(b"/"))
    import datetime

    return (datetime.date(y, m, d) - datetime.date(1899, 12, 30)).days


def serial_time(text):
    h, m, s = (int(x) for x in text.split(b":"))
    return (h * 3600 + m * 60 + s) / 86400


def spreadsheet(parts):
    sst = shared_strings(parts["xl/sharedStrings.xml"])
    sheet = parts["xl/worksheets/sheet1.xml"]
    dates = {}

    def text_of(m):
        return sst[int(m.group(5))] if m.group(4) else None

    headings = {m.group(2) for m in CELL.finditer(sheet) if m.group(1) == b"A" and text_of(m) == "ファイル名".encode()}

    def cell(m):
        col, row, style, _, value = m.groups()
        text = text_of(m)
        r = col + row
        if row in headings or text is None and col != b"C":
            return m.group(0)
        n = int(row)
        if col == b"A":
            if n % 2:
                return b'<x:c r="%s" t="inlineStr"><x:is><x:t>%s</x:t></x:is></x:c>' % (r, text)
            half = len(text) // 2
            while half > 0 and (text[half] & 0xC0) == 0x80:
                half -= 1
            return (
                b'<x:c r="%s" t="inlineStr"><x:is><x:r><x:rPr><x:b/></x:rPr><x:t>%s</x:t></x:r>'
                b'<x:r><x:t xml:space="preserve">%s</x:t></x:r><x:rPh sb="0" eb="1"><x:t>\xe3\x83\xa8'
                b"</x:t></x:rPh></x:is></x:c>" % (r, text[:half], text[half:])
            )
        if col == b"C":
            return b'<x:c r="%s" t="str"><x:v>%s</x:v></x:c>' % (r, value)
        if col == b"D":
            dates[row] = text
            return b'<x:c r="%s"%s><x:v>%d</x:v></x:c>' % (r, style, serial_date(text))
        if col == b"E":
            if n % 3 == 0:
                # The time goes into the date's serial number; no time cell.
                return b""
            return b'<x:c r="%s"%s><x:v>%r</x:v></x:c>' % (r, style, serial_time(text))
        return b'<x:c r="%s"%s t="s"><x:v>%s</x:v></x:c>' % (r, style, value)

    times = {}
    for m in CELL.finditer(sheet):
        if m.group(1) == b"E":
            times[m.group(2)] = text_of(m)
    body = CELL.sub(cell, sheet)

    # Dates of rows whose time cell went carry the time of day.
    def with_time(m):
        row = m.group(1)
        n = int(row)
        if n % 3 == 0 and row in times:
            return b'<x:c r="D%s"%s><x:v>%r</x:v></x:c>' % (
                row,
                m.group(2),
                int(m.group(3)) + serial_time(times[row]),
            )
        return m.group(0)

    body = re.sub(rb'<x:c r="D(\d+)"((?: s="\d+")?)><x:v>(\d+)</x:v></x:c>', with_time, body)
    body = re.sub(rb"</row>", b'<x:c r="H0" t="inlineStr"><x:is><x:t>memo</x:t></x:is></x:c></row>', body)
    body = re.sub(rb'r="H0"', lambda m: m.group(0), body)
    # Every element under the prefix x.
    body = re.sub(rb"<(/?)(?!x:)([a-zA-Z]+)", rb"<\1x:\2", body)
    body = body.replace(b"<x:?xml", b"<?xml")
    body = body.replace(b'xmlns="' + MAIN.encode() + b'"', b'xmlns:x="' + MAIN.encode() + b'"')
    # The H cells take their row's number.
    def number_h(m):
        row = m.group(1)
        return m.group(0).replace(b'r="H0"', b'r="H' + row + b'"')

    body = re.sub(rb'<x:row r="(\d+)".*?</x:row>', number_h, body, flags=re.S)
    parts["xl/worksheets/sheet1.xml"] = body
    # An extra sheet first, of no rows of the list.
    parts["xl/worksheets/sheet9.xml"] = (
        b'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="' + MAIN.encode() + b'">'
        b'<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>notes</t></is></c>'
        b'<c r="C1"><v>1</v></c></row></sheetData></worksheet>'
    )
    add_sheet(parts, "Notes", "sheet9.xml", 99, first=True)
    # Properties a spreadsheet does not know are lost.
    parts.pop("docProps/custom.xml", None)
    parts["[Content_Types].xml"] = re.sub(
        rb'<Override PartName="/docProps/custom.xml"[^>]*/>', b"", parts["[Content_Types].xml"]
    )
    parts["_rels/.rels"] = re.sub(rb'<Relationship [^>]*custom-properties"[^>]*/>', b"", parts["_rels/.rels"])
    parts["_rels/.rels"] = re.sub(rb'<Relationship [^>]*Target="docProps/custom.xml"[^>]*/>', b"", parts["_rels/.rels"])


def add_sheet(parts, name, file, number, first=False):
    rid = b"rIdK%d" % number
    entry = b'<sheet name="%s" sheetId="%d" r:id="%s"/>' % (name.encode(), number, rid)
    wb = parts["xl/workbook.xml"]
    if first:
        wb = wb.replace(b"<sheets>", b"<sheets>" + entry)
    else:
        wb = wb.replace(b"</sheets>", entry + b"</sheets>")
    parts["xl/workbook.xml"] = wb
    rels = parts["xl/_rels/workbook.xml.rels"]
    rels = rels.replace(
        b"</Relationships>",
        b'<Relationship Id="%s" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        b'relationships/worksheet" Target="worksheets/%s"/></Relationships>' % (rid, file.encode()),
    )
    parts["xl/_rels/workbook.xml.rels"] = rels
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        b"</Types>",
        b'<Override PartName="/xl/worksheets/%s" ContentType="application/vnd.openxmlformats-'
        b'officedocument.spreadsheetml.worksheet+xml"/></Types>' % file.encode(),
    )


def sheets(parts, n):
    sheet = parts["xl/worksheets/sheet1.xml"]
    head, rest = sheet.split(b"<sheetData>", 1)
    data, tail = rest.split(b"</sheetData>", 1)
    rows = re.findall(rb"<row .*?</row>", data, re.S)
    heading, body = rows[0], rows[1:]
    size = (len(body) + n - 1) // n
    names = ["Kolvex"]
    for k in range(n):
        chunk = body[k * size : (k + 1) * size]
        renumbered = [heading]
        for i, row in enumerate(chunk):
            number = i + 2
            row = re.sub(rb'<row r="\d+"', b'<row r="%d"' % number, row)
            row = re.sub(rb'<c r="([A-Z]+)\d+"', lambda m: b'<c r="%s%d"' % (m.group(1), number), row)
            renumbered.append(row)
        xml = head + b"<sheetData>" + b"".join(renumbered) + b"</sheetData>" + tail
        if k == 0:
            parts["xl/worksheets/sheet1.xml"] = xml
        else:
            name = "Kolvex (%d)" % (k + 1)
            names.append(name)
            parts["xl/worksheets/sheet%d.xml" % (k + 1)] = xml.replace(b' tabSelected="1"', b"")
            add_sheet(parts, name, "sheet%d.xml" % (k + 1), k + 10)
    parts["xl/worksheets/sheet90.xml"] = (
        b'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="' + MAIN.encode() + b'">'
        b'<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c><c r="C1"><v>5</v>'
        b'</c><c r="G1" t="inlineStr"><is><t>F</t></is></c></row></sheetData></worksheet>'
    )
    add_sheet(parts, "Kolvex extra", "sheet90.xml", 90)
    custom = parts["docProps/custom.xml"]
    joined = "\n".join(names).encode()
    parts["docProps/custom.xml"] = re.sub(
        rb'(name="Sheets"><vt:lpwstr>)[^<]*(</vt:lpwstr>)', lambda m: m.group(1) + joined + m.group(2), custom
    )


def bomb(output, parts, order, part, mib):
    head, tail = parts[part].split(b"</sst>")
    item = b"<si><t>a</t></si>" * 4096

    def fill(f):
        f.write(head)
        left = mib << 20
        while left > 0:
            f.write(item)
            left -= len(item)
        f.write(b"</sst>" + tail)

    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as z:
        for name in order:
            if name == part:
                info = zipfile.ZipInfo(name, date_time=(2024, 3, 5, 12, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                with z.open(info, "w") as f:
                    fill(f)
            else:
                z.writestr(name, parts[name])


def main():
    kind, base, output = sys.argv[1:4]
    argument = sys.argv[4] if len(sys.argv) > 4 else None
    if kind == "openpyxl":
        import openpyxl

        openpyxl.load_workbook(base).save(output)
        return
    parts, order = parts_of(base)
    if kind == "spreadsheet":
        spreadsheet(parts)
    elif kind == "sheets":
        sheets(parts, int(argument))
    elif kind == "malformed":
        data = parts[argument]
        cut = data.rfind(b"<", 0, len(data) // 2)
        parts[argument] = data[: cut + 3]
    elif kind == "mismatched":
        data = parts[argument]
        parts[argument] = data.replace(b"</v></c>", b"</c></v>", 1)
    elif kind == "big":
        sheet = parts["xl/worksheets/sheet1.xml"]
        head, rest = sheet.split(b"<sheetData>", 1)
        data, tail = rest.split(b"</sheetData>", 1)
        rows = re.findall(rb"<row .*?</row>", data, re.S)
        out = [rows[0]]
        n = int(argument)
        for k in range(n):
            row = rows[1 + k % (len(rows) - 1)]
            number = k + 2
            row = re.sub(rb'<row r="\d+"', b'<row r="%d"' % number, row)
            row = re.sub(rb'<c r="([A-Z]+)\d+"', lambda m: b'<c r="%s%d"' % (m.group(1), number), row)
            out.append(row)
        parts["xl/worksheets/sheet1.xml"] = head + b"<sheetData>" + b"".join(out) + b"</sheetData>" + tail
        parts["docProps/custom.xml"] = re.sub(
            rb'(name="RowCount"><vt:lpwstr>)\d+', lambda m: m.group(1) + b"%d" % n, parts["docProps/custom.xml"])
    elif kind == "badsize":
        parts["xl/worksheets/sheet1.xml"] = re.sub(
            rb'<c r="C%s"[^>]*><v>[^<]*</v></c>' % argument.encode(),
            b'<c r="C%s" t="str"><v>12a</v></c>' % argument.encode(),
            parts["xl/worksheets/sheet1.xml"])
    elif kind == "bomb":
        bomb(output, parts, order, argument, int(sys.argv[5]))
        return
    elif kind == "drop":
        del parts[argument]
    else:
        sys.exit("unknown kind " + kind)
    write(output, parts, order)


if __name__ == "__main__":
    main()
