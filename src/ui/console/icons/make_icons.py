#!/usr/bin/env python3
"""Draws the console's small icon set as 16x16 XPM pictures (Qt reads XPM without any plugin), and each again
at 32x32 as name@2x.xpm, drawn from the same shapes rather than enlarged, which Qt picks on a screen scaled
by two.

Run it from this folder after changing a picture; the .xpm files it writes are the ones the build uses.
"""
import math

SIZE = 16
# The grid the pictures are drawn on: 1 for name.xpm, 2 for name@2x.xpm.
SCALE = 1

# 3x5 letters for the search-engine badges.
FONT = {
    "B": ["110", "101", "110", "101", "110"],
    "G": ["011", "100", "101", "101", "011"],
    "S": ["011", "100", "010", "001", "110"],
    "3": ["110", "001", "010", "001", "110"],
    "Q": ["010", "101", "101", "010", "001"],
    "T": ["111", "010", "010", "010", "010"],
    "!": ["010", "010", "010", "000", "010"],
    "Z": ["111", "001", "010", "100", "111"],
}


class Canvas:
    """Shapes are given in the coordinates of the 16x16 picture; `scale` draws them on a finer grid."""

    def __init__(self, scale=None):
        self.scale = scale or SCALE
        self.size = SIZE * self.scale
        self.px = [[None] * self.size for _ in range(self.size)]

    def fine(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def set(self, x, y, c):
        for dy in range(self.scale):
            for dx in range(self.scale):
                self.fine(x * self.scale + dx, y * self.scale + dy, c)

    def disc(self, cx, cy, r, c):
        s = self.scale
        for y in range(self.size):
            for x in range(self.size):
                if ((x + 0.5) / s - cx) ** 2 + ((y + 0.5) / s - cy) ** 2 <= r * r:
                    self.fine(x, y, c)

    def ring(self, cx, cy, r, w, c):
        s = self.scale
        for y in range(self.size):
            for x in range(self.size):
                d = math.hypot((x + 0.5) / s - cx, (y + 0.5) / s - cy)
                if r - w <= d <= r:
                    self.fine(x, y, c)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def rounded(self, x0, y0, x1, y1, c):
        self.rect(x0, y0, x1, y1, c)
        s = self.scale
        left, top, right, bottom = x0 * s, y0 * s, (x1 + 1) * s - 1, (y1 + 1) * s - 1
        # The corner cut off along a diagonal: one pixel at 16x16, a rounder three at 32x32.
        for dy in range(s):
            for dx in range(s - dy):
                for x, y in ((left + dx, top + dy), (right - dx, top + dy), (left + dx, bottom - dy),
                             (right - dx, bottom - dy)):
                    self.fine(x, y, None)

    def text(self, s, x0, y0, c, scale=2):
        for i, ch in enumerate(s):
            for row, bits in enumerate(FONT[ch]):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        for dy in range(scale):
                            for dx in range(scale):
                                self.set(x0 + i * (3 * scale + 1) + col * scale + dx, y0 + row * scale + dy, c)

    def xpm(self, name):
        colors = sorted({c for row in self.px for c in row if c})
        keys = "abcdefghijklmnopqrstuvwxyz"
        table = {c: keys[i] for i, c in enumerate(colors)}
        lines = [f'"{self.size} {self.size} {len(colors) + 1} 1",', '". c None",']
        lines += [f'"{table[c]} c {c}",' for c in colors]
        for y, row in enumerate(self.px):
            text = "".join(table[c] if c else "." for c in row)
            lines.append(f'"{text}"' + ("," if y < self.size - 1 else ""))
        return "/* XPM */\nstatic const char* " + name + "[] = {\n" + "\n".join(lines) + "\n};\n"


def bubble(fill, edge):
    c = Canvas()
    c.rounded(1, 2, 14, 10, edge)
    c.rounded(2, 3, 13, 9, fill)
    for i in range(3):
        c.rect(4, 11 + i, 6 - i, 11 + i, edge)
    for x in (5, 8, 11):
        c.set(x, 6, "#FFFFFF")
    return c


def person(body, head):
    c = Canvas()
    c.disc(8, 5, 3.2, head)
    c.disc(8, 15, 6.2, body)
    c.rect(0, 15, 15, 15, None)
    return c


def badge(fill, letter):
    c = Canvas()
    c.rounded(0, 0, 15, 15, fill)
    c.text(letter, 5, 3, "#FFFFFF", 2)
    return c


def console_icon(fill, mark=None):
    c = Canvas()
    c.disc(8, 8, 7.5, "#1F5FA8")
    c.disc(8, 8, 6, fill)
    c.rounded(4, 5, 11, 9, "#FFFFFF")
    c.rect(5, 10, 6, 11, "#FFFFFF")
    if mark:
        c.disc(12.5, 12.5, 3.5, mark)
    return c


def draw():
    icons = {}

    c = Canvas(); c.disc(8, 8, 6.5, "#2E7BD1"); c.disc(8, 8, 3, "#FFFFFF"); c.disc(8, 8, 1.6, "#12365E")
    icons["state_browsing"] = c
    c = Canvas(); c.ring(8, 8, 7.5, 1.6, "#E02020"); c.disc(8, 8, 4.5, "#E02020"); c.text("!", 5, 3, "#FFFFFF", 2)
    icons["state_calling"] = c
    icons["state_chat_mine"] = bubble("#2FA84F", "#1C6E33")
    icons["state_chat_other"] = bubble("#F0A020", "#A86A00")
    icons["state_invited"] = bubble("#C040C0", "#7A207A")
    c = Canvas(); c.disc(8, 8, 6.5, "#A0A0A0"); c.rect(4, 7, 11, 8, "#FFFFFF")
    icons["state_left"] = c
    icons["guest"] = person("#3A7F3A", "#E8B890")
    icons["operator_mine"] = person("#2FA84F", "#1C6E33")
    icons["operator_other"] = person("#F0A020", "#A86A00")
    c = Canvas(); c.rect(3, 1, 12, 14, "#5A7090"); c.rect(4, 2, 11, 13, "#FFFFFF")
    for y in (4, 6, 8, 10):
        c.rect(5, y, 10, y, "#8AA0C0")
    icons["page"] = c
    c = Canvas(); c.rect(2, 7, 11, 8, "#2E7BD1")
    for i in range(4):
        c.rect(10 - i, 4 + i, 10 - i, 11 - i, "#2E7BD1")
    c.rect(13, 3, 14, 12, "#2E7BD1")
    icons["referrer"] = c
    c = Canvas(); c.ring(6.5, 6.5, 5.5, 1.8, "#505050"); c.disc(6.5, 6.5, 3.7, "#CFE4F9")
    for i in range(5):
        c.rect(10 + i, 10 + i, 11 + i, 11 + i, "#505050")
    icons["keyword"] = c
    icons["engine_baidu"] = badge("#2932E1", "B")
    icons["engine_google"] = badge("#4285F4", "G")
    icons["engine_sogou"] = badge("#FB6022", "S")
    icons["engine_360"] = badge("#19B955", "3")
    icons["engine_soso"] = badge("#2A8FD9", "Q")
    icons["engine_etao"] = badge("#FF5000", "T")

    icons["tray_main"] = console_icon("#3A8DE0")
    icons["tray_away"] = console_icon("#9AA6B2", "#F0A020")
    icons["tray_msg1"] = console_icon("#3A8DE0", "#E02020")
    icons["tray_msg2"] = console_icon("#FFFFFF", "#E02020")
    icons["tray_relogin"] = console_icon("#9AA6B2", "#E02020")
    return icons


names = []
for SCALE, suffix in ((1, ""), (2, "@2x")):
    for name, canvas in draw().items():
        with open(name + suffix + ".xpm", "w") as f:
            f.write(canvas.xpm(name))
        names.append(name + suffix)

with open("../console.qrc", "w") as f:
    f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n  <qresource prefix="/console">\n')
    for name in names:
        f.write(f'    <file alias="{name}.xpm">icons/{name}.xpm</file>\n')
    f.write("  </qresource>\n</RCC>\n")
