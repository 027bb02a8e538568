#!/usr/bin/python3
"""Makes hostile copies of a workbook: the zips a template or a chosen workbook may be.

    /usr/bin/python3 hostile_zip.py BASE OUTPUT KIND [PART] [ARGUMENT]

Every part of BASE is copied into OUTPUT (deflated) except where KIND says otherwise:

  copy                       nothing changed
  declared PART SIZE         PART's headers claim SIZE bytes uncompressed; its data stay
  inflates PART MIB          PART is valid XML that inflates to MIB MiB (a comment pads it)
  rows PART MIB              PART is a worksheet of MIB MiB of rows, honestly declared
  method PART bzip2|lzma     PART compressed with that method
  corrupt PART               PART's deflate data do not inflate
  crc PART                   PART's headers carry a CRC its data do not have
  name PART                  an extra entry named PART ("../x.xml", "/x.xml", "C:/x.xml")
  twice PART                 PART stored twice
  last-row PART ROW          PART, a worksheet, gets a row numbered ROW
"""
import struct
import sys
import zipfile
import zlib

MIB = 1 << 20


def parts_of(base):
    with zipfile.ZipFile(base) as z:
        return [(i.filename, z.read(i.filename)) for i in z.infolist()]


def write(output, parts, methods=None):
    methods = methods or {}
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            info = zipfile.ZipInfo(name, date_time=(2024, 3, 5, 12, 0, 0))
            info.compress_type = methods.get(name, zipfile.ZIP_DEFLATED)
            if callable(data):
                with z.open(info, "w", force_zip64=False) as f:
                    data(f)
            else:
                z.writestr(info, data)


def central_entries(blob):
    """(name, offset of the central header, offset of the local header) of every entry."""
    eocd = blob.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack_from("<HII", blob, eocd + 10)
    at = start
    out = []
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", blob, at + 28)
        local = struct.unpack_from("<I", blob, at + 42)[0]
        name = blob[at + 46 : at + 46 + name_len].decode("utf-8")
        out.append((name, at, local))
        at += 46 + name_len + extra_len + comment_len
    return out


def patch(output, part, crc=None, size=None, first_data_byte=None):
    """Changes PART's CRC or declared size in both its headers, or its first data byte."""
    with open(output, "rb") as f:
        blob = bytearray(f.read())
    for name, central, local in central_entries(bytes(blob)):
        if name != part:
            continue
        if crc is not None:
            struct.pack_into("<I", blob, central + 16, crc)
            struct.pack_into("<I", blob, local + 14, crc)
        if size is not None:
            struct.pack_into("<I", blob, central + 24, size)
            struct.pack_into("<I", blob, local + 22, size)
        if first_data_byte is not None:
            name_len, extra_len = struct.unpack_from("<HH", blob, local + 26)
            blob[local + 30 + name_len + extra_len] = first_data_byte
    with open(output, "wb") as f:
        f.write(blob)


def padded(data, mib):
    """The part's XML with a comment after its root that brings it to MIB MiB."""
    head = data.rstrip()
    pad = mib * MIB - len(head) - len("<!---->")
    chunk = b"x" * MIB

    def fill(f):
        f.write(head)
        f.write(b"<!--")
        left = pad
        while left > 0:
            f.write(chunk[: min(left, MIB)])
            left -= MIB
        f.write(b"-->")

    return fill


def rows(mib):
    """A worksheet of some MIB MiB: numbered rows of seven cells each."""
    head = (
        b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        b"<sheetData>"
    )
    tail = b"</sheetData></worksheet>"

    def fill(f):
        f.write(head)
        written, r = 0, 1
        while written < mib * MIB:
            block = []
            for _ in range(4096):
                block.append(
                    b'<row r="%d"><c r="A%d" t="inlineStr"><is><t>name %d.txt</t></is></c>'
                    b'<c r="C%d"><v>%d</v></c></row>' % (r, r, r, r, r * 7)
                )
                r += 1
            data = b"".join(block)
            f.write(data)
            written += len(data)
        f.write(tail)

    return fill


def main():
    base, output, kind = sys.argv[1:4]
    part = sys.argv[4] if len(sys.argv) > 4 else None
    argument = sys.argv[5] if len(sys.argv) > 5 else None
    parts = parts_of(base)
    methods = {}
    if kind == "inflates":
        parts = [(n, padded(d, int(argument)) if n == part else d) for n, d in parts]
    elif kind == "rows":
        parts = [(n, rows(int(argument)) if n == part else d) for n, d in parts]
    elif kind == "method":
        methods[part] = {"bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}[argument]
    elif kind == "name":
        parts.append((part, b"<x/>"))
    elif kind == "twice":
        parts.append((part, dict(parts)[part]))
    elif kind == "last-row":
        row = b'<row r="%s"><c r="A%s"><v>1</v></c></row></sheetData>' % (
            argument.encode(),
            argument.encode(),
        )
        parts = [
            (n, d.replace(b"<sheetData/>", b"<sheetData></sheetData>").replace(b"</sheetData>", row)
             if n == part else d)
            for n, d in parts
        ]
    elif kind not in ("copy", "declared", "corrupt", "crc"):
        sys.exit("unknown kind " + kind)
    if kind == "twice":
        import warnings

        warnings.simplefilter("ignore")
    write(output, parts, methods)
    if kind == "declared":
        patch(output, part, size=int(argument, 0))
    elif kind == "corrupt":
        # Final block of the reserved type 3: no inflater takes it.
        patch(output, part, first_data_byte=0xFF)
    elif kind == "crc":
        crc = zlib.crc32(dict(parts_of(base))[part]) ^ 0x5A5A5A5A
        patch(output, part, crc=crc)


if __name__ == "__main__":
    main()
