#!/usr/bin/env python3
"""Draws Quorvane's icons and its "mail arrived" clip into resources/.

    python3 tools/make_resources.py              write the .ico files and arrival.avi
    python3 tools/make_resources.py --preview D  also write enlarged PNGs of them into D
    python3 tools/make_resources.py --out D      write them into D instead of resources/

Everything is drawn here from shapes, with the standard 16-colour Windows
palette, so the output is the same bytes on every run.
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(os.path.dirname(HERE), "resources")

# The standard 16-colour Windows palette, in its usual order.
PALETTE16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
K, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)


class Canvas:
    """Palette-index pixels; None is transparent.

    Pictures are drawn in the coordinates of a 32 x 32 icon whatever the
    canvas's size: scale is pixels per unit, so the same drawing gives the
    16, 20, 24, 32 and 48 pixel images, each set pixel by pixel for its size.
    Shapes are sampled at each pixel's centre; pixels, rectangles and lines
    keep at least one pixel, so thin strokes stay thin and sharp."""

    def __init__(self, w, h, fill=None, scale=1.0):
        self.w, self.h = w, h
        self.s = scale
        self.p = [[fill] * w for _ in range(h)]

    @classmethod
    def icon(cls, size):
        return cls(size, size, scale=size / 32.0)

    def blank(self):
        return Canvas(self.w, self.h, scale=self.s)

    def copy(self):
        c = self.blank()
        c.p = [row[:] for row in self.p]
        return c

    def span(self, a, b):
        """The pixels that units a to b (inclusive, whole units) cover."""
        first = int(math.floor(a * self.s + 0.5))
        last = int(math.floor((b + 1) * self.s + 0.5)) - 1
        return first, max(first, last)

    def pixel(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.p[y][x] = c

    def px(self, x, y, c):
        self.rect(x, y, x, y, c)

    def get(self, x, y):
        if 0 <= x < self.w and 0 <= y < self.h:
            return self.p[y][x]
        return None

    def rect(self, x0, y0, x1, y1, c):
        px0, px1 = self.span(x0, x1)
        py0, py1 = self.span(y0, y1)
        for y in range(py0, py1 + 1):
            for x in range(px0, px1 + 1):
                self.pixel(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        self.rect(x0, y0, x1, y0, c)
        self.rect(x0, y1, x1, y1, c)
        self.rect(x0, y0, x0, y1, c)
        self.rect(x1, y0, x1, y1, c)

    def line(self, x0, y0, x1, y1, c, dotted=0):
        """A one-pixel line between the pixels of two unit points."""
        x0, y0 = self.span(x0, x0)[0], self.span(y0, y0)[0]
        x1, y1 = self.span(x1, x1)[0], self.span(y1, y1)[0]
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err, n = dx + dy, 0
        while True:
            if not dotted or (n // dotted) % 2 == 0:
                self.pixel(x0, y0, c)
            n += 1
            if x0 == x1 and y0 == y1:
                break
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def shape(self, inside, c):
        """Sets every pixel whose centre satisfies inside(x, y), in units."""
        for y in range(self.h):
            for x in range(self.w):
                if inside((x + 0.5) / self.s, (y + 0.5) / self.s):
                    self.p[y][x] = c

    def disc(self, cx, cy, r, c):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, c)

    def ring(self, cx, cy, r_out, r_in, c):
        self.shape(lambda x, y: r_in * r_in < (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out, c)

    def poly(self, pts, c):
        self.shape(lambda x, y: inside_polygon(pts, x, y), c)

    def stroke(self, x0, y0, x1, y1, width, c):
        self.shape(lambda x, y: segment_distance(x0, y0, x1, y1, x, y) <= width / 2.0, c)

    def outline(self, c, of=None):
        """Draws c on every transparent pixel next to a pixel of the picture
        (or, with of, next to a pixel of one of those colours)."""
        marks = []
        for y in range(self.h):
            for x in range(self.w):
                if self.p[y][x] is not None:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    v = self.get(x + dx, y + dy)
                    if v is not None and v != c and (of is None or v in of):
                        marks.append((x, y))
                        break
        for x, y in marks:
            self.p[y][x] = c

    def paste(self, other, ox=0, oy=0):
        """Copies other's set pixels, moved by whole units."""
        ox, oy = self.span(ox, ox)[0], self.span(oy, oy)[0]
        for y in range(other.h):
            for x in range(other.w):
                v = other.p[y][x]
                if v is not None:
                    self.pixel(x + ox, y + oy, v)

    def recolour(self, mapping, inside):
        for y in range(self.h):
            for x in range(self.w):
                v = self.p[y][x]
                if v in mapping and inside((x + 0.5) / self.s, (y + 0.5) / self.s):
                    self.p[y][x] = mapping[v]

    def silhouette(self, colour):
        """Every set pixel in one colour: a shadow."""
        for row in self.p:
            for x, v in enumerate(row):
                if v is not None:
                    row[x] = colour


def inside_polygon(pts, x, y):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def segment_distance(x0, y0, x1, y1, x, y):
    vx, vy = x1 - x0, y1 - y0
    t = ((x - x0) * vx + (y - y0) * vy) / float(vx * vx + vy * vy)
    t = max(0.0, min(1.0, t))
    return math.hypot(x - (x0 + t * vx), y - (y0 + t * vy))


# ---------------------------------------------------------------- pictures

def envelope(c, x0, y0, x1, y1):
    """A closed envelope seen from its back, flap lines in gray."""
    c.rect(x0, y0, x1, y1, WHITE)
    c.rect(x0 + 1, y1 - 1, x1 - 1, y1 - 1, SILVER)
    mx = (x0 + x1) // 2
    my = y0 + (y1 - y0) * 5 // 8
    c.line(x0 + 1, y0 + 1, mx, my, GRAY)
    c.line(x1 - 1, y0 + 1, mx + (1 if (x1 - x0) % 2 else 0), my, GRAY)
    c.line(x0 + 1, y1 - 1, mx - 2, my - 1, SILVER)
    c.line(x1 - 1, y1 - 1, mx + 2, my - 1, SILVER)
    c.frame(x0, y0, x1, y1, K)


def magnifier(c, cx, cy, r, hx, hy, hw=3):
    """A magnifying glass: lens centred at (cx, cy), handle ending at (hx, hy).
    What lies under the lens shows through it tinted blue."""
    ang = math.atan2(hy - cy, hx - cx)
    sx, sy = cx + math.cos(ang) * (r + 0.5), cy + math.sin(ang) * (r + 0.5)
    c.stroke(sx, sy, hx, hy, hw + 2, K)
    c.stroke(sx, sy, hx, hy, hw, MAROON)
    c.stroke(sx + 1.2 * math.cos(ang), sy + 1.2 * math.sin(ang) - 0.6,
             hx - 0.8 * math.cos(ang), hy - 0.8 * math.sin(ang) - 0.6, 1, RED)
    tint = {WHITE: AQUA, SILVER: TEAL, GRAY: TEAL, None: AQUA, K: NAVY,
            RED: PURPLE, YELLOW: LIME, OLIVE: GREEN}
    c.recolour(tint, lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= (r - 1.5) ** 2)
    lens = [(x, y) for y in range(c.h) for x in range(c.w)
            if ((x + 0.5) / c.s - cx) ** 2 + ((y + 0.5) / c.s - cy) ** 2 <= (r - 1.5) ** 2 and c.p[y][x] is None]
    for x, y in lens:
        c.p[y][x] = AQUA
    c.ring(cx, cy, r + 0.5, r - 1.5, GRAY)
    c.ring(cx, cy, r + 0.5, r - 0.5, K)
    c.shape(lambda x, y: (r - 1.5) ** 2 < (x - cx) ** 2 + (y - cy) ** 2 <= (r - 0.5) ** 2
            and (x - cx) + (y - cy) < -r * 0.4, SILVER)
    c.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= (r - 1.5) ** 2
            and (x - (cx - r * 0.35)) ** 2 + (y - (cy - r * 0.35)) ** 2 <= (r * 0.28) ** 2, WHITE)


def cross_out(c, thick=2.8, margin=2.5, edge=2.0):
    """A red diagonal cross over the whole picture."""
    n = c.w / c.s
    a, b = margin, n - margin
    for (x0, y0, x1, y1) in ((a, a, b, b), (b, a, a, b)):
        c.stroke(x0, y0, x1, y1, thick + edge, MAROON)
    for (x0, y0, x1, y1) in ((a, a, b, b), (b, a, a, b)):
        c.stroke(x0, y0, x1, y1, thick, RED)


def icon_no_mail(size=32):
    c = Canvas.icon(size)
    envelope(c, 1, 13, 24, 29)
    magnifier(c, 18.5, 12.5, 9, 30.5, 28.5)
    return c


def icon_small_envelope_glass(size=32):
    c = Canvas.icon(size)
    envelope(c, 3, 14, 22, 27)
    magnifier(c, 18.5, 13.5, 7.5, 28.5, 26.5)
    return c


def in_tray(c, letter=True):
    # The tray: a shallow box seen from the front and a little from above.
    back = [(5, 15), (29, 15), (31, 20), (1, 20)]
    c.poly([(4, 14), (30, 14), (31.5, 20), (0.5, 20)], K)
    c.poly(back, GRAY)
    if letter:
        # A sealed letter lying on the tray's floor, its top edge above the rim.
        pts = [(7, 6), (25, 4), (27, 18), (9, 20)]
        c.poly([(6.2, 5.2), (25.8, 3.0), (27.9, 18.9), (8.3, 21.0)], K)
        c.poly(pts, WHITE)
        c.poly([(21, 6.8), (24.5, 6.4), (25.1, 10.4), (21.6, 10.8)], RED)
        c.poly([(21.7, 7.6), (24, 7.3), (24.4, 9.7), (22.1, 10.0)], YELLOW)
        c.line(10, 12, 18, 11, GRAY)
        c.line(10, 14, 20, 13, GRAY)
        c.line(11, 16, 19, 15, GRAY)
        c.line(9, 20, 26, 18, SILVER)
    # The front wall of the tray, over the lower part of the letter.
    c.rect(0, 19, 31, 27, K)
    c.rect(1, 20, 30, 26, YELLOW)
    c.rect(1, 24, 30, 26, OLIVE)
    c.rect(1, 20, 30, 20, WHITE)
    c.rect(10, 22, 21, 23, OLIVE)
    c.rect(11, 22, 20, 22, K)
    c.rect(0, 28, 31, 28, GRAY)
    c.px(0, 28, None)
    c.px(31, 28, None)


def icon_mail(size=32):
    c = Canvas.icon(size)
    in_tray(c)
    return c


def small_mail():
    """The 16 x 16 picture of the letter on the in-tray."""
    c = Canvas(16, 16)
    c.poly([(2, 7), (14, 7), (15.5, 10), (0.5, 10)], GRAY)
    c.poly([(2.5, 1.5), (12.5, 0.5), (13.5, 9.5), (3.5, 10.5)], K)
    c.poly([(3.3, 2.3), (11.8, 1.4), (12.7, 9.0), (4.2, 9.8)], WHITE)
    c.rect(9, 2, 10, 3, RED)
    c.line(5, 5, 9, 5, GRAY)
    c.line(5, 7, 10, 6, GRAY)
    c.rect(0, 10, 15, 14, K)
    c.rect(1, 11, 14, 13, YELLOW)
    c.rect(1, 13, 14, 13, OLIVE)
    c.rect(5, 12, 10, 12, OLIVE)
    return c


def computer(c, x, y, screen=TEAL):
    """A small desktop computer: monitor 13 x 10 on a flat case, top-left at (x, y)."""
    c.rect(x, y, x + 12, y + 9, K)
    c.rect(x + 1, y + 1, x + 11, y + 8, SILVER)
    c.rect(x + 1, y + 1, x + 11, y + 1, WHITE)
    c.rect(x + 1, y + 1, x + 1, y + 8, WHITE)
    c.rect(x + 3, y + 3, x + 9, y + 7, K)
    c.rect(x + 4, y + 3, x + 9, y + 6, screen)
    c.px(x + 4, y + 3, AQUA)
    c.px(x + 5, y + 3, AQUA)
    c.px(x + 4, y + 4, AQUA)
    # stand and case
    c.rect(x + 4, y + 10, x + 8, y + 10, K)
    c.rect(x - 1, y + 11, x + 13, y + 13, K)
    c.rect(x, y + 12, x + 12, y + 12, SILVER)
    c.px(x + 10, y + 12, LIME)
    c.rect(x + 2, y + 12, x + 6, y + 12, GRAY)


def icon_network(size=32):
    c = Canvas.icon(size)
    # the cable between the two machines, with a hub in the middle
    c.rect(6, 15, 7, 22, K)
    c.rect(6, 21, 18, 22, K)
    c.rect(6, 15, 6, 22, NAVY)
    c.rect(6, 21, 18, 21, BLUE)
    computer(c, 1, 1)
    computer(c, 18, 16)
    c.rect(11, 19, 15, 24, K)
    c.rect(12, 20, 14, 23, GRAY)
    c.px(12, 20, LIME)
    c.px(14, 20, LIME)
    return c


def prohibition(c, cx=15.5, cy=15.5, r=15.0, w=3.4):
    c.ring(cx, cy, r + 0.2, r - w - 0.8, MAROON)
    c.ring(cx, cy, r - 0.6, r - w, RED)
    a = math.radians(45)
    dx, dy = math.cos(a) * (r - w + 0.5), math.sin(a) * (r - w + 0.5)
    c.stroke(cx - dx, cy - dy, cx + dx, cy + dy, w + 1.4, MAROON)
    c.stroke(cx - dx, cy - dy, cx + dx, cy + dy, w, RED)
    c.ring(cx, cy, r - 0.6, r - w, RED)


def icon_network_errors(size=32):
    c = icon_network(size)
    prohibition(c)
    return c


def icon_checking(size=32):
    c = Canvas.icon(size)
    # the globe, upper left
    cx, cy, r = 9.0, 9.5, 8.0
    c.disc(cx, cy, r + 0.6, K)
    c.disc(cx, cy, r - 0.4, BLUE)
    land = [
        [(4, 4), (8, 2.5), (10, 4), (9, 7), (6, 9), (7, 12), (5, 14), (3, 10), (2.5, 6)],
        [(11, 9), (15, 7), (17.5, 9), (17, 13), (14, 16), (12, 14)],
        [(12, 2), (15, 3), (14, 5), (12, 4)],
    ]
    for pts in land:
        c.poly(pts, GREEN)
    c.recolour({BLUE: NAVY, GREEN: OLIVE},
               lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= (r - 0.4) ** 2
               and (x - cx + 2.5) ** 2 + (y - cy + 2.5) ** 2 > (r + 0.8) ** 2)
    c.shape(lambda x, y: abs(math.hypot((x - cx) * 2.4, y - cy) - (r - 0.4)) < 0.6
            and (x - cx) ** 2 + (y - cy) ** 2 < (r - 0.4) ** 2, AQUA)
    c.shape(lambda x, y: abs(y - cy) < 0.5 and abs(x - cx) < r - 0.5, AQUA)
    c.px(5, 5, WHITE)
    c.px(6, 4, WHITE)
    # the dotted line from the globe to the telephone
    for x, y in [(19, 8), (21, 8), (23, 9), (25, 10), (26, 12), (27, 14), (27, 16)]:
        c.rect(x, y, x, y, K)
    # the telephone, lower right: a desk set with its handset on the cradle
    body = [(17, 31), (31, 31), (29, 22), (19, 22)]
    c.poly([(16, 31.5), (32, 31.5), (29.7, 21.2), (18.3, 21.2)], K)
    c.poly(body, RED)
    c.poly([(17.5, 30.5), (30.5, 30.5), (30, 28.5), (18, 28.5)], MAROON)
    c.disc(24, 26.5, 2.6, K)
    c.disc(24, 26.5, 1.8, WHITE)
    c.px(24, 26, K)
    c.px(23, 26, K)
    # the handset
    c.stroke(18.5, 19.5, 29.5, 19.5, 3.4, K)
    c.disc(18.5, 19.8, 2.6, K)
    c.disc(29.5, 19.8, 2.6, K)
    c.stroke(19, 19.5, 29, 19.5, 1.6, RED)
    c.disc(18.7, 20.2, 1.4, RED)
    c.disc(29.3, 20.2, 1.4, RED)
    c.rect(20, 18, 27, 18, WHITE)
    return c


def document(c, x0, y0, x1, y1, fold=5):
    c.poly([(x0, y0), (x1 - fold + 1, y0), (x1 + 1, y0 + fold), (x1 + 1, y1 + 1), (x0, y1 + 1)], K)
    c.poly([(x0 + 1, y0 + 1), (x1 - fold + 0.5, y0 + 1), (x1, y0 + fold + 0.5), (x1, y1), (x0 + 1, y1)], WHITE)
    c.poly([(x1 - fold + 1, y0 + 1), (x1, y0 + fold), (x1 - fold + 1, y0 + fold)], SILVER)
    c.line(x1 - fold + 1, y0 + 1, x1 - fold + 1, y0 + fold, K)
    c.line(x1 - fold + 1, y0 + fold, x1, y0 + fold, K)
    for i, y in enumerate(range(y0 + 4, y1 - 1, 3)):
        right = x1 - fold - 1 if y < y0 + fold else x1 - 2 - (i % 3)
        c.line(x0 + 3, y, right, y, GRAY)


def gear(c, cx, cy, r_out, r_in, teeth, hole):
    def radius(a):
        # a: position within one tooth period, 0..1; flat-topped teeth with sloped flanks
        t = abs(a - 0.5) * 2.0
        k = min(1.0, max(0.0, (0.75 - t) / 0.3))
        return r_in + (r_out - r_in) * k

    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        a = (math.atan2(y - cy, x - cx) / (2 * math.pi) * teeth + 0.25) % 1.0
        return hole < d <= radius(a)

    c.shape(inside, SILVER)
    c.outline(K)
    c.recolour({SILVER: GRAY}, lambda x, y: (x - cx) + (y - cy) > 3.0)
    c.recolour({SILVER: WHITE}, lambda x, y: (x - cx) + (y - cy) < -r_in - 0.5)
    c.ring(cx, cy, r_in - 2.2, r_in - 3.2, GRAY)
    c.disc(cx, cy, hole + 0.9, K)
    c.disc(cx, cy, hole - 0.1, WHITE)


def icon_property(size=32):
    c = Canvas.icon(size)
    document(c, 11, 1, 29, 26)
    g = c.blank()
    gear(g, 11.5, 20.5, 10.4, 7.6, 8, 2.4)
    c.paste(g)
    return c


def icon_zembrale(size=32):
    """The settings program: a gear in front of a stamped envelope."""
    c = Canvas.icon(size)
    envelope(c, 1, 3, 28, 21)
    c.rect(3, 5, 7, 10, RED)
    c.frame(3, 5, 7, 10, MAROON)
    g = c.blank()
    gear(g, 20.5, 20.5, 10.4, 7.6, 8, 2.4)
    c.paste(g)
    return c


def icon_about(size=32):
    c = Canvas.icon(size)
    # a closed book, cover facing us, pages showing at the right and bottom
    c.poly([(5, 2), (26, 2), (29, 5), (29, 30), (8, 30), (5, 27)], K)
    c.poly([(8, 5), (28, 5), (28, 29), (8, 29)], WHITE)
    for y in range(7, 29, 2):
        c.line(26, y, 27, y, SILVER)
    c.poly([(5.8, 2.8), (25.5, 2.8), (27.5, 4.8), (27.5, 27.5), (5.8, 27.5)], NAVY)
    c.rect(6, 3, 24, 26, BLUE)
    c.rect(6, 3, 8, 27, NAVY)
    c.rect(9, 3, 9, 26, TEAL)
    c.rect(5, 28, 7, 29, K)
    c.line(7, 28, 27, 28, WHITE)
    c.line(5, 2, 25, 2, K)
    # the question mark, in yellow with a dark shadow
    q = c.blank()
    qx, qy = 17.5, 10.5
    q.shape(lambda x, y: 2.0 ** 2 <= (x - qx) ** 2 + (y - qy) ** 2 <= 5.0 ** 2
            and not (x < qx and y > qy - 0.5), YELLOW)
    q.stroke(qx + 1.5, qy + 3.8, qx, qy + 6.0, 3.0, YELLOW)
    q.rect(16, 16, 18, 18, YELLOW)
    q.rect(16, 21, 18, 23, YELLOW)
    shadow = c.blank()
    shadow.paste(q, 1, 1)
    shadow.silhouette(K)
    c.paste(shadow)
    c.paste(q)
    return c


def icon_exit(size=32):
    c = Canvas.icon(size)
    # the door frame and the dark room behind the open doorway
    c.rect(12, 1, 29, 30, K)
    c.rect(13, 2, 28, 30, MAROON)
    c.rect(15, 4, 26, 30, K)
    c.rect(15, 4, 26, 4, GRAY)
    c.rect(15, 4, 15, 30, GRAY)
    c.rect(16, 5, 26, 30, NAVY)
    c.poly([(16, 30.5), (26.5, 30.5), (26.5, 26), (16, 28)], GRAY)
    # the door leaf, swung open towards us on its right-hand hinges
    c.poly([(26.5, 4), (31.5, 1), (31.5, 31.5), (26.5, 30.5)], K)
    c.poly([(27.5, 5), (30.5, 3), (30.5, 30.5), (27.5, 29.5)], OLIVE)
    c.rect(28, 16, 28, 18, YELLOW)
    # the arrow, pointing in through the doorway
    arrow = [(1, 14), (10, 14), (10, 9), (20, 17), (10, 25), (10, 20), (1, 20)]
    c.poly([(0, 13), (9, 13), (9, 6.8), (21.6, 17), (9, 27.2), (9, 21), (0, 21)], K)
    c.poly(arrow, LIME)
    c.poly([(1, 17.5), (10, 17.5), (10, 20), (1, 20)], GREEN)
    c.poly([(10, 20), (20, 17), (10, 25)], GREEN)
    c.line(1, 14, 10, 14, WHITE)
    return c


def icon_red_cross(size=32):
    c = Canvas.icon(size)
    a, b = 6.5, 25.5
    for (x0, y0, x1, y1) in ((a, a, b, b), (b, a, a, b)):
        c.stroke(x0, y0, x1, y1, 7.2, K)
    for (x0, y0, x1, y1) in ((a, a, b, b), (b, a, a, b)):
        c.stroke(x0, y0, x1, y1, 5.2, MAROON)
    for (x0, y0, x1, y1) in ((a, a, b, b), (b, a, a, b)):
        c.stroke(x0 - 0.5, y0 - 0.5, x1 - 0.5, y1 - 0.5, 3.4, RED)
    c.stroke(a - 0.3, a - 0.3, 12, 12, 1.0, WHITE)
    return c


def crossed(picture):
    c = picture.copy()
    cross_out(c)
    return c


def small_crossed_mail():
    c = small_mail()
    cross_out(c, thick=1.5, margin=1.5, edge=0.6)
    return c


# A 256-colour palette: the 16 standard colours, then blue and gray ramps for
# the screens and cases of the 256-colour picture.
PALETTE256 = list(PALETTE16)
for i in range(16):
    PALETTE256.append((0x10 * i, 0x60 + 0x09 * i, 0x80 + 0x07 * i))
for i in range(16):
    PALETTE256.append((0x90 + 0x04 * i,) * 3)
while len(PALETTE256) < 256:
    PALETTE256.append((0, 0, 0))


def rich_network_errors():
    """Icon 143 with shaded screens and cases for 256-colour displays."""
    c = icon_network_errors()
    for (sx, sy) in ((1, 1), (18, 16)):
        for y in range(sy + 3, sy + 7):
            for x in range(sx + 4, sx + 10):
                if c.p[y][x] in (TEAL, AQUA):
                    c.p[y][x] = 16 + min(15, (x - sx - 4) * 2 + (y - sy - 3) * 2)
        for y in range(sy + 1, sy + 9):
            for x in range(sx + 2, sx + 12):
                if c.p[y][x] == SILVER:
                    c.p[y][x] = 32 + max(0, 15 - (x - sx) - (y - sy))
    return c


# ---------------------------------------------------------------- .ico files

def dib(canvas, bits, palette):
    """BITMAPINFOHEADER, palette, XOR bits and AND mask of one icon image."""
    w, h = canvas.w, canvas.h
    xor_stride = ((w * bits + 31) // 32) * 4
    and_stride = ((w + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = canvas.p[y]
        line = bytearray(xor_stride)
        mline = bytearray(and_stride)
        for x, v in enumerate(row):
            if v is None:
                mline[x // 8] |= 0x80 >> (x % 8)
                v = 0
            if bits == 4:
                line[x // 2] |= v << (4 if x % 2 == 0 else 0)
            else:
                line[x] = v
        xor += line
        mask += mline
    colours = len(palette)
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, bits, 0, len(xor) + len(mask), 0, 0, 0, 0)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    assert len(palette) == 1 << bits and colours in (16, 256)
    return header + pal + bytes(xor) + bytes(mask)


def ico(images):
    """images: list of (canvas, bits)."""
    blobs = [dib(c, bits, PALETTE16 if bits == 4 else PALETTE256) for c, bits in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (c, bits), blob in zip(images, blobs):
        out += struct.pack("<BBBBHHII", c.w, c.h, 16 if bits == 4 else 0, 0, 1, bits, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


# ---------------------------------------------------------------- the clip

AVI_W, AVI_H, AVI_FRAMES = 50, 36, 14
# The clip's own palette: the 16 standard colours and four shades of sky.
SKY = list(range(16, 20))
AVI_PALETTE = PALETTE16 + [(0xA8, 0xC8, 0xF0), (0xB8, 0xD4, 0xF4), (0xC8, 0xDE, 0xF6), (0xD8, 0xE8, 0xF8)]


def mailbox(c, flag_up):
    # the post
    c.rect(35, 22, 39, 35, K)
    c.rect(36, 22, 38, 35, MAROON)
    c.rect(36, 22, 36, 35, OLIVE)
    # the box: a body with a rounded top seen from the side, its mouth at the left
    c.shape(lambda x, y: top_rounded(x, y, 24, 8, 49, 24, 6), K)
    c.shape(lambda x, y: top_rounded(x, y, 25, 9, 48, 23, 5), BLUE)
    c.shape(lambda x, y: 25 <= x <= 47 and 19 <= y <= 22, NAVY)
    c.shape(lambda x, y: 29 <= x <= 43 and 9 <= y <= 10, AQUA)
    # the mouth: a dark slot on the near end
    c.rect(24, 11, 26, 21, K)
    c.rect(25, 12, 25, 20, NAVY)
    # the flag on the far side: down along the body, or raised
    if flag_up:
        c.rect(44, 2, 45, 13, K)
        c.rect(45, 2, 49, 6, K)
        c.rect(46, 3, 48, 5, RED)
        c.px(44, 3, RED)
        c.rect(44, 3, 44, 12, MAROON)
    else:
        c.rect(36, 14, 47, 15, K)
        c.rect(43, 13, 47, 16, K)
        c.rect(44, 14, 46, 15, RED)
        c.rect(37, 14, 43, 14, MAROON)


def top_rounded(x, y, x0, y0, x1, y1, r):
    """Whether (x, y) lies in the box x0..x1, y0..y1 whose top corners are rounded by r."""
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    if y >= y0 + r:
        return True
    cx = min(max(x, x0 + r), x1 - r)
    return (x - cx) ** 2 + (y - (y0 + r)) ** 2 <= r * r


def flying_letter(c, x, y, tilt):
    """An envelope 13 x 9 with its top-left at (x, y); tilt in pixels lifts its right end."""
    pts = [(x, y + tilt), (x + 13, y), (x + 13, y + 9), (x, y + 9 + tilt)]
    c.poly([(px - 0.8 if px == x else px + 0.8, py - 0.8 if py in (y, y + tilt) else py + 0.8)
            for px, py in pts], K)
    c.poly(pts, WHITE)
    c.line(x + 1, y + 1 + tilt, x + 6, y + 5 + tilt // 2, GRAY)
    c.line(x + 12, y + 1, x + 7, y + 5 + tilt // 2, GRAY)
    c.rect(x + 10, y + 1 + (tilt + 1) // 3, x + 11, y + 2 + (tilt + 1) // 3, RED)


def avi_frame(i):
    c = Canvas(AVI_W, AVI_H)
    for y in range(AVI_H):
        c.rect(0, y, AVI_W - 1, y, SKY[min(3, y * 4 // 34)])
    # ground
    c.rect(0, 34, AVI_W - 1, 35, GREEN)
    c.rect(0, 34, AVI_W - 1, 34, LIME)
    mailbox(c, flag_up=i >= 10)
    # frames 0 to 8: the letter flies in from the left along an arc and into the mouth
    path = [(-13, 5, 3), (-7, 3, 3), (-1, 2, 2), (5, 2, 1), (10, 3, 0),
            (14, 5, -1), (18, 7, -1), (21, 9, 0), (25, 10, 0)]
    if i < len(path):
        x, y, tilt = path[i]
        letter = Canvas(AVI_W, AVI_H)
        flying_letter(letter, x, y + 1, tilt)
        # past the mouth the letter is inside the box
        for yy in range(AVI_H):
            for xx in range(26, AVI_W):
                letter.p[yy][xx] = None
        c.paste(letter)
        # speed lines behind it
        if 1 <= i <= 6:
            for k, dy in enumerate((3, 6)):
                c.line(x - 6 + k, y + dy + tilt, x - 2, y + dy + tilt, GRAY)
    # frames 10 to 13: the flag is up and the box shines
    if i in (11, 13):
        for (sx, sy) in ((20, 4), (41, 20)):
            c.px(sx, sy - 1, YELLOW)
            c.px(sx, sy + 1, YELLOW)
            c.px(sx - 1, sy, YELLOW)
            c.px(sx + 1, sy, YELLOW)
            c.px(sx, sy, WHITE)
    if i == 12:
        for (sx, sy) in ((18, 8), (30, 3)):
            c.px(sx, sy, WHITE)
            c.px(sx - 1, sy, YELLOW)
            c.px(sx + 1, sy, YELLOW)
    return c


def rle8(canvas):
    """BI_RLE8 data: encoded runs, absolute runs for stretches of mixed
    pixels, an end of line after every row and the end of bitmap last."""
    out = bytearray()
    for y in range(canvas.h - 1, -1, -1):
        row = canvas.p[y]
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and run < 255 and row[x + run] == row[x]:
                run += 1
            if run >= 2:
                out += bytes((run, row[x]))
                x += run
                continue
            # a stretch of pixels that do not repeat
            end = x
            while end < len(row) and end - x < 255 and (end + 1 >= len(row) or row[end + 1] != row[end]):
                end += 1
            n = end - x
            if n >= 3:
                out += bytes((0, n)) + bytes(row[x:end])
                if n % 2:
                    out.append(0)
                x = end
            else:
                out += bytes((1, row[x]))
                x += 1
        out += b"\x00\x00" if y > 0 else b"\x00\x01"
    return bytes(out)


def chunk(fourcc, data):
    pad = b"\x00" if len(data) % 2 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def riff_list(kind, fourcc, body):
    return kind + struct.pack("<I", len(body) + 4) + fourcc + body


def avi(frames):
    datas = [rle8(f) for f in frames]
    biggest = max(len(d) for d in datas)
    palette = AVI_PALETTE
    avih = struct.pack("<IIIIIIIIII4I",
                       200000,                 # dwMicroSecPerFrame
                       biggest * 5,            # dwMaxBytesPerSec
                       0,                      # dwPaddingGranularity
                       0x10,                   # AVIF_HASINDEX
                       len(frames),            # dwTotalFrames
                       0,                      # dwInitialFrames
                       1,                      # dwStreams
                       biggest,                # dwSuggestedBufferSize
                       AVI_W, AVI_H, 0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh",
                       b"vids", b"mrle", 0, 0, 0, 0,
                       1, 5,                   # dwScale, dwRate: 5 frames a second
                       0, len(frames), biggest, 0xFFFFFFFF, 0,
                       0, 0, AVI_W, AVI_H)
    strf = struct.pack("<IiiHHIIiiII", 40, AVI_W, AVI_H, 1, 8, 1, biggest, 0, 0,
                       len(palette), len(palette))
    strf += b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    hdrl = riff_list(b"LIST", b"hdrl",
                     chunk(b"avih", avih) +
                     riff_list(b"LIST", b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi_body = b""
    index = b""
    for d in datas:
        # offsets in idx1 count from the 'movi' fourcc
        index += struct.pack("<4sIII", b"00dc", 0x10, 4 + len(movi_body), len(d))
        movi_body += chunk(b"00dc", d)
    movi = riff_list(b"LIST", b"movi", movi_body)
    return riff_list(b"RIFF", b"AVI ", hdrl + movi + chunk(b"idx1", index))


# ---------------------------------------------------------------- previews

def png(path, rows):
    """rows: list of lists of (r, g, b)."""
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)

    def part(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + part(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                part(b"IDAT", zlib.compress(raw, 9)) + part(b"IEND", b""))


def preview(path, pictures, scale=8, palette=PALETTE256):
    """One row of enlarged pictures on a checkered (transparent) ground."""
    gap = 4
    width = sum(p.w * scale + gap for p in pictures) + gap
    height = max(p.h for p in pictures) * scale + 2 * gap
    rows = [[(0xE0, 0xE0, 0xF0)] * width for _ in range(height)]
    ox = gap
    for p in pictures:
        for y in range(p.h * scale):
            for x in range(p.w * scale):
                v = p.p[y // scale][x // scale]
                if v is None:
                    colour = (0xFF, 0xFF, 0xFF) if ((x // 4 + y // 4) % 2) else (0xD8, 0xD8, 0xD8)
                else:
                    colour = palette[v]
                rows[gap + y][ox + x] = colour
        ox += p.w * scale + gap
    png(path, rows)


# Every icon holds an image for each small and large icon size of 100 % to
# 200 % scaling: the tray asks for the small-icon size of the screen (16, 20,
# 24 or 32 pixels) and gets a picture drawn for it. The 32-pixel image comes
# first, as the one of an icon loaded at its own size.
SIZES = [32, 16, 20, 24, 48]


def sized(draw, own=None):
    """The images of one picture at every size; own gives hand-drawn ones."""
    own = own or {}
    return lambda: [(own[size]() if size in own else draw(size), 4) for size in SIZES]


def crossed_at(draw):
    return lambda size: crossed(draw(size))


ICONS = [
    # id, file, images
    (101, "no_mail.ico", sized(icon_no_mail)),
    (102, "mail.ico", sized(icon_mail, {16: small_mail})),
    (114, "property.ico", sized(icon_property)),
    (115, "about.ico", sized(icon_about)),
    (124, "exit.ico", sized(icon_exit)),
    (128, "checking.ico", sized(icon_checking)),
    (140, "network.ico", sized(icon_network)),
    (143, "mail_errors.ico", lambda: sized(icon_network_errors)() + [(rich_network_errors(), 8)]),
    (146, "no_mail_errors.ico", sized(crossed_at(icon_no_mail))),
    (147, "one_mail_errors.ico", sized(crossed_at(icon_mail), {16: small_crossed_mail})),
    (149, "arrival_close.ico", sized(icon_red_cross)),
    (150, "arrival_read.ico", sized(icon_small_envelope_glass)),
    # Zembrale.exe's own, in zembrale/zembrale.rc.
    (110, "zembrale.ico", sized(icon_zembrale)),
]


def main(argv):
    preview_dir = None
    out = OUT
    if len(argv) == 3 and argv[1] == "--preview":
        preview_dir = argv[2]
    elif len(argv) == 3 and argv[1] == "--out":
        out = argv[2]
    elif len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(out, exist_ok=True)
    for rid, name, make in ICONS:
        images = make()
        with open(os.path.join(out, name), "wb") as f:
            f.write(ico(images))
        if preview_dir:
            os.makedirs(preview_dir, exist_ok=True)
            preview(os.path.join(preview_dir, "%d.png" % rid), [c for c, _ in images])
    frames = [avi_frame(i) for i in range(AVI_FRAMES)]
    with open(os.path.join(out, "arrival.avi"), "wb") as f:
        f.write(avi(frames))
    if preview_dir:
        preview(os.path.join(preview_dir, "arrival1.png"), frames[:7], scale=4, palette=AVI_PALETTE)
        preview(os.path.join(preview_dir, "arrival2.png"), frames[7:], scale=4, palette=AVI_PALETTE)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
