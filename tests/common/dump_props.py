"""Reads a workbook's document properties back and prints them as JSON: the core ones as
openpyxl sees them, the custom ones from their part as the format defines it, and the raw
bytes of every part under docProps/.

Usage: /usr/bin/python3 dump_props.py BOOK.xlsx
"""
import json
import sys
import xml.etree.ElementTree as ET
import zipfile

import openpyxl

CUSTOM_NS = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties"
VT_NS = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"
USER_DEFINED = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}"
CUSTOM_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties"
CUSTOM_TYPE = "application/vnd.openxmlformats-officedocument.custom-properties+xml"


def custom_part(z):
    """The custom properties part the package's relationships name, with its content type."""
    rels = ET.fromstring(z.read("_rels/.rels"))
    targets = [r.get("Target") for r in rels if r.get("Type") == CUSTOM_REL]
    if not targets:
        return None, None
    name = targets[0].lstrip("/")
    types = ET.fromstring(z.read("[Content_Types].xml"))
    content_type = None
    for o in types:
        if o.tag.endswith("Override") and o.get("PartName") == "/" + name:
            content_type = o.get("ContentType")
    return name, content_type


def main():
    path = sys.argv[1]
    book = openpyxl.load_workbook(path)
    p = book.properties
    core = {}
    for key in ("title", "creator", "created", "modified", "lastModifiedBy", "keywords",
                "description", "subject", "category"):
        value = getattr(p, key)
        if value is not None:
            core[key] = value.isoformat() if hasattr(value, "isoformat") else value
    custom = []
    z = zipfile.ZipFile(path)
    name, content_type = custom_part(z)
    if name:
        root = ET.fromstring(z.read(name))
        assert root.tag == "{%s}Properties" % CUSTOM_NS, root.tag
        for prop in root:
            assert prop.get("fmtid") == USER_DEFINED, prop.get("fmtid")
            (value,) = list(prop)
            custom.append({
                "name": prop.get("name"),
                "pid": int(prop.get("pid")),
                "type": value.tag.replace("{%s}" % VT_NS, "vt:"),
                "value": value.text or "",
            })
    raw = {n: z.read(n).decode("utf-8", "replace") for n in z.namelist()
           if n.startswith("docProps/")}
    json.dump({"core": core, "custom": custom, "customPart": name, "customType": content_type,
               "raw": raw, "parts": z.namelist()}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
