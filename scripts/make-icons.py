#!/usr/bin/env python3
"""Draws Tavrin's icon set into resources/images (a kind's own icon into its folder): one calm, consistent family of flat
icons, each at 1x (48 px) and 2x (96 px, the "@2x" file Qt picks on high-density screens),
plus Tavrin.ico. Needs python3-pil; the PNGs are committed, so building does not."""
import math
import os
import sys

from PIL import Image, ImageDraw

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
SS = 8  # drawn this many times larger, then scaled down smoothly

BLUE = (47, 111, 191)
TEAL = (24, 146, 140)
GREEN = (46, 160, 90)
RED = (214, 69, 65)
ORANGE = (230, 126, 34)
PURPLE = (124, 92, 190)
GRAY = (120, 134, 150)
WHITE = (255, 255, 255)


def canvas(size):
    return Image.new("RGBA", (size * SS, size * SS), (0, 0, 0, 0))


def finish(img, size):
    return img.resize((size, size), Image.LANCZOS)


def rounded_tile(d, s, color, radius=0.22):
    d.rounded_rectangle([s * 0.04, s * 0.04, s * 0.96, s * 0.96], radius=s * radius, fill=color)


def disc(d, s, color):
    d.ellipse([s * 0.06, s * 0.06, s * 0.94, s * 0.94], fill=color)


def draw_logo(d, s):
    rounded_tile(d, s, BLUE)
    w = s * 0.07
    # three nodes joined to a centre: "connect everything"
    c = (s * 0.5, s * 0.52)
    pts = [(s * 0.27, s * 0.3), (s * 0.73, s * 0.3), (s * 0.5, s * 0.78)]
    for p in pts:
        d.line([c, p], fill=WHITE, width=int(w))
    for p in pts:
        r = s * 0.09
        d.ellipse([p[0] - r, p[1] - r, p[0] + r, p[1] + r], fill=WHITE)
    r = s * 0.12
    d.ellipse([c[0] - r, c[1] - r, c[0] + r, c[1] + r], fill=WHITE)
    r2 = s * 0.06
    d.ellipse([c[0] - r2, c[1] - r2, c[0] + r2, c[1] + r2], fill=BLUE)


def draw_start(d, s):
    disc(d, s, GREEN)
    d.polygon([(s * 0.4, s * 0.3), (s * 0.4, s * 0.7), (s * 0.72, s * 0.5)], fill=WHITE)


def draw_stop(d, s):
    disc(d, s, RED)
    d.rounded_rectangle([s * 0.34, s * 0.34, s * 0.66, s * 0.66], radius=s * 0.04, fill=WHITE)


def draw_edit(d, s):
    disc(d, s, BLUE)
    # a pencil at 45 degrees
    a = math.radians(-45)
    cx, cy, length, half = s * 0.5, s * 0.5, s * 0.5, s * 0.07

    def rot(x, y):
        return (cx + x * math.cos(a) - y * math.sin(a), cy + x * math.sin(a) + y * math.cos(a))

    body = [rot(-length / 2 + s * 0.1, -half), rot(length / 2, -half), rot(length / 2, half), rot(-length / 2 + s * 0.1, half)]
    d.polygon(body, fill=WHITE)
    d.polygon([rot(-length / 2 + s * 0.1, -half), rot(-length / 2 + s * 0.1, half), rot(-length / 2 - s * 0.02, 0)], fill=WHITE)


def draw_delete(d, s):
    disc(d, s, GRAY)
    w = int(s * 0.09)
    d.line([(s * 0.33, s * 0.33), (s * 0.67, s * 0.67)], fill=WHITE, width=w)
    d.line([(s * 0.67, s * 0.33), (s * 0.33, s * 0.67)], fill=WHITE, width=w)


def draw_copy(d, s):
    w = int(s * 0.07)
    d.rounded_rectangle([s * 0.3, s * 0.12, s * 0.86, s * 0.7], radius=s * 0.08, outline=BLUE, width=w)
    d.rounded_rectangle([s * 0.14, s * 0.3, s * 0.7, s * 0.88], radius=s * 0.08, fill=BLUE)


def draw_clear(d, s):
    disc(d, s, ORANGE)
    w = int(s * 0.07)
    for y in (0.36, 0.5, 0.64):
        d.line([(s * 0.3, s * y), (s * 0.7, s * y)], fill=WHITE, width=w)
    d.line([(s * 0.28, s * 0.72), (s * 0.72, s * 0.28)], fill=ORANGE, width=int(s * 0.13))
    d.line([(s * 0.28, s * 0.72), (s * 0.72, s * 0.28)], fill=WHITE, width=w)


def draw_pb(d, s):
    rounded_tile(d, s, TEAL)
    w = int(s * 0.07)
    # two opposed arrows: files exchanged with the broker
    d.line([(s * 0.24, s * 0.38), (s * 0.72, s * 0.38)], fill=WHITE, width=w)
    d.polygon([(s * 0.78, s * 0.38), (s * 0.64, s * 0.27), (s * 0.64, s * 0.49)], fill=WHITE)
    d.line([(s * 0.28, s * 0.62), (s * 0.76, s * 0.62)], fill=WHITE, width=w)
    d.polygon([(s * 0.22, s * 0.62), (s * 0.36, s * 0.51), (s * 0.36, s * 0.73)], fill=WHITE)


def draw_db(d, s):
    rounded_tile(d, s, BLUE)
    x0, x1 = s * 0.26, s * 0.74
    h = s * 0.12
    for y in (0.64, 0.47):
        d.rectangle([x0, s * y, x1, s * y + s * 0.1], fill=WHITE)
        d.ellipse([x0, s * y + s * 0.1 - h / 2, x1, s * y + s * 0.1 + h / 2], fill=WHITE)
        d.ellipse([x0, s * y - h / 2, x1, s * y + h / 2], fill=BLUE)
    d.rectangle([x0, s * 0.3, x1, s * 0.4], fill=WHITE)
    d.ellipse([x0, s * 0.4 - h / 2, x1, s * 0.4 + h / 2], fill=WHITE)
    d.ellipse([x0, s * 0.3 - h / 2, x1, s * 0.3 + h / 2], fill=WHITE)


def draw_mail(d, s):
    rounded_tile(d, s, ORANGE)
    d.rounded_rectangle([s * 0.2, s * 0.3, s * 0.8, s * 0.7], radius=s * 0.04, fill=WHITE)
    d.line([(s * 0.22, s * 0.33), (s * 0.5, s * 0.53), (s * 0.78, s * 0.33)], fill=ORANGE, width=int(s * 0.05))


def draw_mask(d, s):
    rounded_tile(d, s, PURPLE)
    d.chord([s * 0.18, s * 0.28, s * 0.82, s * 0.78], 180, 360, fill=WHITE)
    d.rectangle([s * 0.18, s * 0.52, s * 0.82, s * 0.56], fill=WHITE)
    d.chord([s * 0.18, s * 0.3, s * 0.82, s * 0.74], 0, 180, fill=WHITE)
    for x in (0.36, 0.64):
        d.ellipse([s * (x - 0.08), s * 0.44, s * (x + 0.08), s * 0.58], fill=PURPLE)


def draw_add(d, s):
    disc(d, s, GREEN)
    w = int(s * 0.1)
    d.line([(s * 0.5, s * 0.28), (s * 0.5, s * 0.72)], fill=WHITE, width=w)
    d.line([(s * 0.28, s * 0.5), (s * 0.72, s * 0.5)], fill=WHITE, width=w)


def draw_detail(d, s):
    rounded_tile(d, s, GRAY)
    w = int(s * 0.06)
    for y in (0.33, 0.5, 0.67):
        d.ellipse([s * 0.24, s * (y - 0.04), s * 0.32, s * (y + 0.04)], fill=WHITE)
        d.line([(s * 0.4, s * y), (s * 0.76, s * y)], fill=WHITE, width=w)


def draw_done(d, s):
    disc(d, s, GREEN)
    d.line([(s * 0.3, s * 0.52), (s * 0.44, s * 0.66), (s * 0.72, s * 0.36)], fill=WHITE, width=int(s * 0.09), joint="curve")


def draw_initial(d, s):
    d.ellipse([s * 0.12, s * 0.12, s * 0.88, s * 0.88], outline=GRAY, width=int(s * 0.09))


def draw_running(d, s):
    d.ellipse([s * 0.08, s * 0.08, s * 0.92, s * 0.92], outline=GREEN, width=int(s * 0.07))
    d.ellipse([s * 0.3, s * 0.3, s * 0.7, s * 0.7], fill=GREEN)


def draw_stopped(d, s):
    disc(d, s, GRAY)
    d.rounded_rectangle([s * 0.34, s * 0.34, s * 0.66, s * 0.66], radius=s * 0.04, fill=WHITE)


def draw_waiting(d, s):
    disc(d, s, ORANGE)
    w = int(s * 0.07)
    d.line([(s * 0.5, s * 0.26), (s * 0.5, s * 0.52), (s * 0.66, s * 0.62)], fill=WHITE, width=w, joint="curve")


ICONS = {
    "Tavrin": draw_logo, "start": draw_start, "stop": draw_stop, "edit": draw_edit, "delete": draw_delete,
    "copy": draw_copy, "clear": draw_clear, "pb_task": draw_pb, "add": draw_add, "detail": draw_detail, "done": draw_done, "initial": draw_initial,
    "running": draw_running, "stopped": draw_stopped, "waiting": draw_waiting,
}


# the icons that kinds bring in their own folders (named in the kind's kind.cmake, ICONS)
KIND_ICONS = {"db_task": ("db", draw_db), "email_task": ("mail", draw_mail), "data_mask": ("data_mask", draw_mask)}
COLLECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "collectors")


def render(draw, size):
    img = canvas(size)
    draw(ImageDraw.Draw(img), size * SS)
    return finish(img, size)


def main():
    os.makedirs(OUT, exist_ok=True)
    places = [(OUT, name, draw) for name, draw in ICONS.items()]
    places += [(os.path.join(COLLECTORS, kind, "gui"), name, draw) for name, (kind, draw) in KIND_ICONS.items()]
    for folder, name, draw in places:
        render(draw, 48).save(os.path.join(folder, name + ".png"), optimize=True)
        render(draw, 96).save(os.path.join(folder, name + "@2x.png"), optimize=True)
    render(draw_logo, 256).save(os.path.join(OUT, "Tavrin.ico"), sizes=[(16, 16), (32, 32), (48, 48), (256, 256)])


if __name__ == "__main__":
    sys.exit(main())
