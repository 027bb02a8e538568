#!/usr/bin/python3
"""Draws the main window's pictures into res/: the six toolbar pictures (32 x 32, and
64 x 64 as name@2x.png for scaled screens), the window's icon and the busy clock that plays
over the file list. Run it again after changing a drawing; the results are committed.

    /usr/bin/python3 scripts/make-icons.py

Needs Debian's python3-pil. Every picture is drawn on a large canvas and scaled down, so
edges are smooth at 32 x 32.
"""
import math
import os

from PIL import Image, ImageDraw

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(ROOT, "res")

S = 256  # drawing canvas; pictures are scaled down from it
INK = (38, 38, 38, 255)
PAGE = (255, 255, 255, 255)
GRID = (150, 150, 150, 255)
GREEN = (33, 115, 70, 255)
GREEN_LIGHT = (76, 175, 80, 255)
FOLDER = (242, 190, 60, 255)
FOLDER_DARK = (200, 146, 30, 255)
BLUE = (30, 110, 200, 255)
SLATE = (90, 105, 125, 255)
RED = (208, 38, 38, 255)
WOOD = (150, 95, 50, 255)
WOOD_DARK = (105, 62, 30, 255)
WHITE = (255, 255, 255, 255)

LINE = 12  # outline width on the canvas: 1.5 pixels at 32 x 32


def canvas():
    img = Image.new("RGBA", (S, S), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img)


def scaled(img, size):
    return img.resize((size, size), Image.LANCZOS)


def sheet(d, box, rows=4, cols=3):
    """A worksheet: white page, green heading band, grid lines."""
    x0, y0, x1, y1 = box
    d.rectangle(box, fill=PAGE, outline=INK, width=LINE)
    band = y0 + (y1 - y0) // 5
    d.rectangle((x0, y0, x1, band), fill=GREEN, outline=INK, width=LINE)
    w = (x1 - x0) / cols
    h = (y1 - band) / rows
    for c in range(1, cols):
        x = round(x0 + c * w)
        d.line((x, band + LINE // 2, x, y1 - LINE // 2), fill=GRID, width=6)
    for r in range(1, rows):
        y = round(band + r * h)
        d.line((x0 + LINE // 2, y, x1 - LINE // 2, y), fill=GRID, width=6)


def closed_folder(d, box):
    x0, y0, x1, y1 = box
    tab_w = (x1 - x0) * 2 // 5
    tab_h = (y1 - y0) // 6
    d.rounded_rectangle((x0, y0, x0 + tab_w, y0 + tab_h * 2), radius=10,
                        fill=FOLDER_DARK, outline=INK, width=LINE)
    d.rounded_rectangle((x0, y0 + tab_h, x1, y1), radius=14, fill=FOLDER, outline=INK,
                        width=LINE)


def create_picture():
    """Create the list: a new worksheet with a plus badge."""
    img, d = canvas()
    sheet(d, (20, 14, 200, 226))
    d.ellipse((120, 120, 246, 246), fill=GREEN_LIGHT, outline=INK, width=LINE)
    d.rectangle((173, 142, 193, 224), fill=WHITE)
    d.rectangle((142, 173, 224, 193), fill=WHITE)
    return img


def open_picture():
    """Show a workbook: an open folder with a worksheet standing in it."""
    img, d = canvas()
    # back of the folder
    d.rounded_rectangle((14, 40, 110, 90), radius=12, fill=FOLDER_DARK, outline=INK,
                        width=LINE)
    d.rounded_rectangle((14, 66, 220, 226), radius=14, fill=FOLDER_DARK, outline=INK,
                        width=LINE)
    # the sheet rising out of it
    sheet(d, (70, 16, 226, 170), rows=3, cols=3)
    # front flap, opened towards the viewer
    d.polygon([(40, 120), (250, 120), (216, 230), (12, 230)], fill=FOLDER)
    d.line([(40, 120), (250, 120), (216, 230), (12, 230), (40, 120)], fill=INK, width=LINE,
           joint="curve")
    return img


def options_picture():
    """Options: a gear."""
    img, d = canvas()
    cx = cy = S / 2
    outer, inner, teeth = 112, 84, 8
    points = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4) - math.pi / (teeth * 4)
        r = outer if (i % 4) in (1, 2) else inner
        points.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    d.polygon(points, fill=SLATE)
    d.line(points + [points[0]], fill=INK, width=LINE, joint="curve")
    d.ellipse((cx - 38, cy - 38, cx + 38, cy + 38), fill=WHITE, outline=INK, width=LINE)
    return img


def about_picture():
    """Version information: a blue disc with an i."""
    img, d = canvas()
    d.ellipse((16, 16, 240, 240), fill=BLUE, outline=INK, width=LINE)
    d.ellipse((110, 50, 146, 86), fill=WHITE)
    d.rounded_rectangle((112, 104, 144, 204), radius=8, fill=WHITE)
    d.rectangle((96, 104, 144, 120), fill=WHITE)
    d.rectangle((96, 190, 160, 206), fill=WHITE)
    return img


def exit_picture():
    """Exit: an open door with an arrow leading out."""
    img, d = canvas()
    d.rectangle((40, 16, 170, 240), fill=WOOD_DARK, outline=INK, width=LINE)  # frame
    d.rectangle((58, 34, 152, 240), fill=(40, 40, 40, 255))  # the dark way out
    d.polygon([(58, 34), (128, 56), (128, 250), (58, 240)], fill=WOOD)  # the door, ajar
    d.line([(58, 34), (128, 56), (128, 250), (58, 240), (58, 34)], fill=INK, width=LINE,
           joint="curve")
    d.ellipse((104, 140, 120, 156), fill=FOLDER)
    # arrow
    arrow = [(138, 110), (196, 110), (196, 74), (250, 136), (196, 198), (196, 162), (138, 162)]
    d.polygon(arrow, fill=GREEN_LIGHT)
    d.line(arrow + [arrow[0]], fill=INK, width=LINE, joint="curve")
    return img


def stop_picture():
    """Interrupt: a red octagon with a bar."""
    img, d = canvas()
    cx = cy = S / 2
    r = 118
    points = [(cx + r * math.cos(math.pi / 8 + i * math.pi / 4),
               cy + r * math.sin(math.pi / 8 + i * math.pi / 4)) for i in range(8)]
    d.polygon(points, fill=RED)
    d.line(points + [points[0]], fill=INK, width=LINE, joint="curve")
    ri = r - 20
    inner = [(cx + ri * math.cos(math.pi / 8 + i * math.pi / 4),
              cy + ri * math.sin(math.pi / 8 + i * math.pi / 4)) for i in range(8)]
    d.line(inner + [inner[0]], fill=WHITE, width=8, joint="curve")
    d.rounded_rectangle((60, 110, 196, 146), radius=8, fill=WHITE)
    return img


def window_icon():
    """The program: a folder in front of the list it becomes."""
    img, d = canvas()
    sheet(d, (72, 10, 246, 200))
    closed_folder(d, (10, 104, 170, 246))
    arrow = [(128, 160), (182, 160), (182, 136), (230, 180), (182, 224), (182, 200), (128, 200)]
    d.polygon(arrow, fill=GREEN_LIGHT)
    d.line(arrow + [arrow[0]], fill=INK, width=LINE, joint="curve")
    return img


# --- the busy clock -------------------------------------------------------------------------

CLOCK_SIZE = 88        # pixels of the finished animation
CLOCK_FRAMES = 24      # the minute hand goes round once per loop
CLOCK_FRAME_MS = 100
MATTE = (239, 239, 239)  # the button face the clock is shown on: smooth edges blend into it
KEY = (255, 0, 255)      # stands for "transparent" while the palette is made


def clock_frame(step):
    big = CLOCK_SIZE * 4
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c = big / 2
    r = big / 2 - 8
    d.ellipse((c - r, c - r, c + r, c + r), fill=(70, 80, 95, 255))  # rim
    rf = r - 18
    d.ellipse((c - rf, c - rf, c + rf, c + rf), fill=WHITE)
    for i in range(12):
        a = 2 * math.pi * i / 12
        long_tick = i % 3 == 0
        r0 = rf - (34 if long_tick else 22)
        d.line((c + r0 * math.sin(a), c - r0 * math.cos(a),
                c + (rf - 8) * math.sin(a), c - (rf - 8) * math.cos(a)),
               fill=INK, width=14 if long_tick else 8)

    def hand(angle, length, width, colour):
        x = c + length * math.sin(angle)
        y = c - length * math.cos(angle)
        d.line((c, c, x, y), fill=colour, width=width)
        d.ellipse((x - width / 2, y - width / 2, x + width / 2, y + width / 2), fill=colour)

    hand(2 * math.pi * 10 / 12, rf * 0.5, 22, INK)  # the hour hand rests at ten
    hand(2 * math.pi * step / CLOCK_FRAMES, rf * 0.78, 14, BLUE)
    d.ellipse((c - 16, c - 16, c + 16, c + 16), fill=INK)

    small = img.resize((CLOCK_SIZE, CLOCK_SIZE), Image.LANCZOS)
    flat = Image.new("RGB", small.size, KEY)
    matte = Image.new("RGB", small.size, MATTE)
    alpha = small.getchannel("A")
    blended = Image.composite(small.convert("RGB"), matte, alpha)
    # Pixels the clock does not touch at all stay transparent; the rest keep their colour,
    # blended into the button face where the edge is soft.
    solid = alpha.point(lambda a: 255 if a > 8 else 0)
    flat.paste(blended, mask=solid)
    return flat


def write_clock(path):
    frames = [clock_frame(i) for i in range(CLOCK_FRAMES)]
    # One palette for every frame, with the key colour in it, so the transparent index is
    # the same throughout.
    strip = Image.new("RGB", (CLOCK_SIZE * CLOCK_FRAMES, CLOCK_SIZE))
    for i, f in enumerate(frames):
        strip.paste(f, (i * CLOCK_SIZE, 0))
    palette = strip.quantize(colors=64, method=Image.Quantize.MEDIANCUT)
    indexed = [f.quantize(palette=palette, dither=Image.Dither.NONE) for f in frames]
    lut = palette.getpalette()[:64 * 3]
    key = min(range(64), key=lambda i: sum((lut[3 * i + k] - KEY[k]) ** 2 for k in range(3)))
    indexed[0].save(path, save_all=True, append_images=indexed[1:], loop=0,
                    duration=CLOCK_FRAME_MS, transparency=key, disposal=2, optimize=False)


def main():
    toolbar = os.path.join(RES, "toolbar")
    icon = os.path.join(RES, "icon")
    os.makedirs(toolbar, exist_ok=True)
    os.makedirs(icon, exist_ok=True)
    pictures = {
        "create": create_picture,
        "open": open_picture,
        "options": options_picture,
        "about": about_picture,
        "exit": exit_picture,
        "stop": stop_picture,
    }
    for name, draw in pictures.items():
        drawn = draw()
        scaled(drawn, 32).save(os.path.join(toolbar, name + ".png"), optimize=True)
        # Twice the size, for screens scaled above 100 %: loaded beside the first as one icon.
        scaled(drawn, 64).save(os.path.join(toolbar, name + "@2x.png"), optimize=True)
    big = window_icon()
    for size in (16, 32, 48, 256):
        scaled(big, size).save(os.path.join(icon, "kolvex-%d.png" % size), optimize=True)
    write_clock(os.path.join(RES, "clock.gif"))


if __name__ == "__main__":
    main()
