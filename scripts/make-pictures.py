#!/usr/bin/python3
"""Draws Kolvex's own pictures into res/: the splash logo (with the program icon that
scripts/make-icons.py draws, so run that first), the about box's three pictures and the
options dialog's icon. Run it again after changing a drawing; the results are committed.

    /usr/bin/python3 scripts/make-pictures.py

Needs Debian's python3-pil and fonts-dejavu-core.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(ROOT, "res")
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

GREEN = (33, 115, 70)
LIGHT_GREEN = (198, 239, 206)
FOLDER = (242, 190, 60)
FOLDER_DARK = (196, 140, 28)
PAGE = (255, 255, 255)
LINE = (120, 120, 120)
INK = (40, 40, 40)


def sheet(d, box, s):
    """A page of a workbook: a white sheet with a green heading band and a grid."""
    x0, y0, x1, y1 = box
    d.rectangle(box, fill=PAGE, outline=INK, width=max(1, s // 32))
    band = y0 + (y1 - y0) // 5
    d.rectangle((x0, y0, x1, band), fill=GREEN, outline=INK, width=max(1, s // 32))
    cols = 3
    rows = 4
    w = (x1 - x0) / cols
    h = (y1 - band) / rows
    for c in range(1, cols):
        x = round(x0 + c * w)
        d.line((x, band, x, y1), fill=LINE, width=max(1, s // 64))
    for r in range(1, rows):
        y = round(band + r * h)
        d.line((x0, y, x1, y), fill=LINE, width=max(1, s // 64))


def folder(d, box, s):
    """A closed folder with its tab."""
    x0, y0, x1, y1 = box
    tab_w = (x1 - x0) * 2 // 5
    tab_h = (y1 - y0) // 6
    d.rounded_rectangle((x0, y0, x0 + tab_w, y0 + tab_h * 2), radius=max(1, s // 24),
                        fill=FOLDER_DARK, outline=INK, width=max(1, s // 32))
    d.rounded_rectangle((x0, y0 + tab_h, x1, y1), radius=max(1, s // 20),
                        fill=FOLDER, outline=INK, width=max(1, s // 32))


def list_icon(size):
    """A list of files: a page of lines with a small mark before each."""
    s = 256
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rectangle((44, 16, 212, 240), fill=PAGE, outline=INK, width=8)
    for k in range(5):
        y = 56 + k * 38
        d.rectangle((72, y, 92, y + 18), fill=GREEN)
        d.rectangle((104, y + 4, 188, y + 14), fill=LINE)
    return img.resize((size, size), Image.LANCZOS)


def folder_icon(size):
    s = 256
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    folder(d, (16, 40, 240, 224), s)
    return img.resize((size, size), Image.LANCZOS)


def book_icon(size):
    s = 256
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    sheet(d, (24, 24, 232, 232), s)
    d.rectangle((24 + 69, 24 + 42 + 41, 24 + 138, 24 + 42 + 82), fill=LIGHT_GREEN, outline=INK,
                width=8)
    return img.resize((size, size), Image.LANCZOS)


def options_icon(size):
    """The options dialog's own picture: a ticked box beside an empty one."""
    s = 256
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rectangle((16, 24, 120, 128), fill=PAGE, outline=INK, width=14)
    d.line((36, 76, 62, 104, 104, 44), fill=GREEN, width=22, joint="curve")
    d.rectangle((136, 128, 240, 232), fill=PAGE, outline=INK, width=14)
    return img.resize((size, size), Image.LANCZOS)


def logo():
    """The splash logo, 106 x 43, 24-bit: a sheet and the name on black."""
    w, h = 106, 43
    img = Image.new("RGB", (w, h), (0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((0, 0, w - 1, h - 1), radius=6, fill=(16, 64, 40), outline=GREEN,
                        width=2)
    icon = Image.open(os.path.join(RES, "icon", "kolvex-256.png")).convert("RGBA")
    icon = icon.resize((30, 30), Image.LANCZOS)
    img.paste(icon, (5, 6), icon)
    font = ImageFont.truetype(BOLD, 16)
    d.text((38, 5), "Kolvex", font=font, fill=(255, 255, 255))
    small = ImageFont.truetype(BOLD, 8)
    d.text((39, 26), "for Excel97", font=small, fill=LIGHT_GREEN)
    return img


def main():
    os.makedirs(os.path.join(RES, "icons"), exist_ok=True)
    logo().save(os.path.join(RES, "logo.png"))
    folder_icon(32).save(os.path.join(RES, "icons", "about-folder.png"))
    list_icon(32).save(os.path.join(RES, "icons", "about-list.png"))
    book_icon(32).save(os.path.join(RES, "icons", "about-book.png"))
    options_icon(16).save(os.path.join(RES, "icons", "options-16.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
