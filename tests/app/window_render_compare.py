#!/usr/bin/env python3
"""Compares two renderings of one window layout: the Win32 back end's (read
back from the screen under Wine) with the headless back end's (cairo).

  window_render_compare.py WINDOWS.png WINDOWS.boxes HEADLESS.png HEADLESS.boxes

The boxes (class, name, left, top, right, bottom, text per shown control) must
be the same, apart from an edit box's text (a path in each system's form).
Pixels are compared channel by channel: a pixel differs when one channel is
off by more than 64 of 255. Outside the boxes that hold text or a native edit
box, at most 1.5 % of the pixels may differ (two rasterisers' edges of the
same pictures and shapes); inside them at most 20 % (two font engines draw
the same text). The sizes must match exactly. Exits 1 with the reasons.
"""
import struct
import sys
import zlib

DIFF = 64
OUTSIDE_LIMIT = 0.015
TEXT_LIMIT = 0.20


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(f'{path}: not a PNG')
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, color, _, _, interlace = header
    if depth != 8 or color not in (2, 6) or interlace:
        raise ValueError(f'{path}: only 8-bit RGB or RGBA, not interlaced')
    bpp = 4 if color == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def rgb_at(image, x, y):
    width, height, bpp, rows = image
    row = rows[y]
    r, g, b = row[x * bpp], row[x * bpp + 1], row[x * bpp + 2]
    if bpp == 4:
        # Over white, as the window shows a transparent pixel.
        alpha = row[x * bpp + 3]
        r, g, b = (v * alpha // 255 + 255 - alpha for v in (r, g, b))
    return r, g, b


def read_boxes(path):
    boxes = []
    for line in open(path, encoding='utf-8').read().splitlines():
        parts = line.split(' ', 6)
        cls, name = parts[0], parts[1]
        rect = tuple(int(v) for v in parts[2:6])
        text = parts[6] if len(parts) > 6 else ''
        boxes.append((cls, name, rect, text))
    return boxes


def main():
    win_png, win_boxes, ref_png, ref_boxes = sys.argv[1:5]
    problems = []
    wb, rb = read_boxes(win_boxes), read_boxes(ref_boxes)
    strip = lambda boxes: [(c, n, r, '' if c == 'Edit' else t) for c, n, r, t in boxes]
    if strip(wb) != strip(rb):
        for a, b in zip(strip(wb), strip(rb)):
            if a != b:
                problems.append(f'box {a} != {b}')
        if len(wb) != len(rb):
            problems.append(f'{len(wb)} boxes != {len(rb)}')
    win, ref = read_png(win_png), read_png(ref_png)
    if win[:2] != ref[:2]:
        problems.append(f'size {win[:2]} != {ref[:2]}')
    else:
        width, height = win[:2]
        scale = max(1, round(width / max(r[2] for _, _, r, _ in rb)))
        text_boxes = [tuple(v * scale for v in r) for c, _, r, t in rb if t or c == 'Edit']
        counts = {True: [0, 0], False: [0, 0]}
        for y in range(height):
            for x in range(width):
                in_text = any(l <= x < r and t <= y < b for l, t, r, b in text_boxes)
                a, b = rgb_at(win, x, y), rgb_at(ref, x, y)
                counts[in_text][1] += 1
                if max(abs(p - q) for p, q in zip(a, b)) > DIFF:
                    counts[in_text][0] += 1
        for in_text, limit in ((False, OUTSIDE_LIMIT), (True, TEXT_LIMIT)):
            bad, total = counts[in_text]
            share = bad / total if total else 0.0
            where = 'inside text boxes' if in_text else 'outside text boxes'
            print(f'{win_png}: {where}: {bad} of {total} pixels differ ({share:.2%}, limit {limit:.1%})')
            if share > limit:
                problems.append(f'{where}: {share:.2%} of the pixels differ')
    for problem in problems:
        print(f'FAIL {win_png}: {problem}')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
