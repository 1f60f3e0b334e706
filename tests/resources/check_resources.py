#!/usr/bin/env python3
"""Compiles resources/quorvane.rc with windres, the way the build does, and
checks what the program will find in it: the icon groups, the clip and the
four dialog templates.

    python3 tests/resources/check_resources.py [--res FILE] [--wine DIR] [--exe DIR]

--res checks a .res that the build made instead of compiling one.
--exe also reads the resource section of DIR/Quorvane.exe and DIR/Zembrale.exe,
as Windows finds them: the manifest, the icon sizes and the version, which
must be the project's version in CMakeLists.txt.
--wine also builds tests/resources/resource_probe.cpp with the resources,
runs it under Wine on a private X server (prefix and logs in DIR) and saves
DIR/arrival-window.png, a screenshot of the clip playing in the arrival window.

Ends with "N passed, N failed" and exits non-zero on a failure.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINDRES = "i686-w64-mingw32-windres"
CXX = "i686-w64-mingw32-g++"
GENERATED = ["no_mail.ico", "mail.ico", "property.ico", "about.ico", "exit.ico", "checking.ico",
             "network.ico", "mail_errors.ico", "no_mail_errors.ico", "one_mail_errors.ico",
             "arrival_close.ico", "arrival_read.ico", "zembrale.ico", "arrival.avi"]

WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_BORDER, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00800000, 0x00080000, 0x00040000
WS_VSCROLL, WS_HSCROLL, WS_GROUP, WS_TABSTOP = 0x00200000, 0x00100000, 0x00020000, 0x00010000
DS_CENTER, DS_SETFOREGROUND, DS_MODALFRAME, DS_SETFONT, DS_3DLOOK = 0x800, 0x200, 0x80, 0x40, 0x4
WS_EX_TOOLWINDOW = 0x80
SS_LEFT, SS_ICON, SS_ETCHEDFRAME = 0x0, 0x3, 0x12
BS_DEFPUSHBUTTON, BS_GROUPBOX = 0x1, 0x7
ES_MULTILINE, ES_READONLY, ES_WANTRETURN = 0x4, 0x800, 0x1000
ACS_CENTER, ACS_AUTOPLAY = 0x1, 0x4

RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 14, 16, 24

# ---------------------------------------------------------------- expectations

# icon id: the images of its group, as (width, height, bits per pixel): each
# at the icon sizes of 100 % to 200 % scaling, in 16 colours; 143 also in 256.
ICON_SIZES = [16, 20, 24, 32, 48]
ICONS = {rid: [(size, size, 4) for size in ICON_SIZES]
         for rid in (101, 102, 114, 115, 124, 128, 140, 143, 146, 147, 149, 150)}
ICONS[143].append((32, 32, 8))
# Zembrale.exe's one icon group, at the same sizes.
ZEMBRALE_ICONS = {110: [(size, size, 4) for size in ICON_SIZES]}

TEXT = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT
ICON = WS_CHILD | WS_VISIBLE | SS_ICON
GROUP = WS_CHILD | WS_VISIBLE | BS_GROUPBOX
ETCHED = WS_CHILD | WS_VISIBLE | SS_ETCHEDFRAME

# Controls: (class, id, text, x, y, w, h, style); a number as text is an icon id.
DIALOGS = {
    126: dict(
        extended=False, caption="About - Quorvane 1.1", exstyle=0,
        style=WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_SETFOREGROUND
        | DS_MODALFRAME | DS_SETFONT,
        rect=(0, 0, 243, 104), font=(8, "MS Sans Serif"),
        controls=[
            ("Button", 1, "&OK", 188, 82, 50, 17, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON),
            ("Static", -1, 102, 8, 8, 20, 20, ICON),
            ("Button", -1, "Information", 34, 2, 204, 75, GROUP),
            ("Static", -1, "This program is designed for email notification.", 42, 13, 154, 8, TEXT),
            ("Static", -1, "This program supports Post Office Protocol 3 (POP3).", 42, 25, 172, 8, TEXT),
            ("Static", -1, "Quorvane is written by the Quorvane developers.", 42, 37, 171, 8, TEXT),
            ("Static", -1, "If you have any questions, send email to follow address.", 42, 49, 191, 8, TEXT),
            ("Static", -1, "See README.md of the Quorvane sources.", 42, 61, 165, 8, TEXT),
        ]),
    129: dict(
        extended=False, caption="Checking Mail...... Please wait a moment", exstyle=0,
        style=0x90C00AC0, rect=(0, 0, 183, 47), font=(8, "MS Sans Serif"),
        controls=[
            ("Static", -1, 128, 7, 12, 20, 20, ICON),
            ("Static", -1, "Host      : ", 45, 14, 32, 8, TEXT),
            ("Static", -1, "User ID  :", 45, 25, 30, 8, TEXT),
            ("Static", 1018, "", 81, 14, 87, 8, TEXT),
            ("Static", 1017, "", 82, 25, 86, 8, TEXT),
            ("Button", -1, "Server", 36, 3, 141, 36, GROUP),
        ]),
    137: dict(
        extended=True, caption="Mail arrived", exstyle=WS_EX_TOOLWINDOW,
        style=WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SETFOREGROUND | DS_MODALFRAME | DS_3DLOOK
        | DS_SETFONT,
        rect=(0, 0, 79, 33), font=(8, "MS Sans Serif", 0, 0, 1),
        controls=[
            ("SysAnimate32", 1022, "Animate1", 54, 3, 25, 28,
             WS_CHILD | WS_VISIBLE | WS_TABSTOP | ACS_CENTER | ACS_AUTOPLAY),
            ("Static", 1041, "", 0, 0, 80, 33, ETCHED),
            ("Static", 1042, "", 52, 0, 28, 32, ETCHED),
        ]),
    144: dict(
        extended=False, caption="", exstyle=0,
        style=WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFOREGROUND
        | DS_SETFONT,
        rect=(0, 0, 306, 249), font=(8, "MS Sans Serif"),
        controls=[
            ("Button", 1040, "Button1", 0, 0, 50, 14, WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON),
            ("Edit", 1036, "", 0, 0, 306, 249,
             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY
             | ES_WANTRETURN),
        ]),
}

CLIP = dict(frames=14, width=50, height=36, usec_per_frame=200000, scale=1, rate=5)

# ---------------------------------------------------------------- reporting

passed = 0
failed = 0


def check(name, ok, detail=""):
    global passed, failed
    print("[ RUN      ] %s" % name)
    if ok:
        passed += 1
        print("[       OK ] %s" % name)
    else:
        failed += 1
        if detail:
            print("    %s" % detail)
        print("[  FAILED  ] %s" % name)


def expect_equal(name, actual, expected):
    check(name, actual == expected, "expected %r\n    actual   %r" % (expected, actual))


# ---------------------------------------------------------------- .res reader

def read_id(data, pos):
    """A name or ordinal of a .res or template: (value, new position)."""
    if struct.unpack_from("<H", data, pos)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_sz_or_ord(data, pos):
    """A template field that is empty, an ordinal or a string."""
    first = struct.unpack_from("<H", data, pos)[0]
    if first == 0:
        return "", pos + 2
    return read_id(data, pos)


def align4(pos):
    return (pos + 3) & ~3


def read_res(data):
    """Every resource of a .res file as {(type, name): bytes}."""
    out = {}
    pos = 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        rtype, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        body = data[pos + header:pos + header + size]
        if size:
            out[(rtype, name)] = body
        pos = align4(pos + header + size)
    return out


# ---------------------------------------------------------------- icons

PALETTE16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]


def icon_image(blob):
    """Header facts of one RT_ICON image and its count of transparent and
    opaque pixels, as the AND mask says."""
    size, w, h2, planes, bits, comp = struct.unpack_from("<IiiHHI", blob, 0)
    colours = 1 << bits
    pal = [(blob[size + 4 * i + 2], blob[size + 4 * i + 1], blob[size + 4 * i]) for i in range(colours)]
    xor_stride = ((w * bits + 31) // 32) * 4
    and_stride = ((w + 31) // 32) * 4
    mask_at = size + 4 * colours + xor_stride * w
    clear = 0
    for y in range(w):
        for x in range(w):
            if blob[mask_at + y * and_stride + x // 8] & (0x80 >> (x % 8)):
                clear += 1
    return dict(width=w, height=h2 // 2, bits=bits, planes=planes, compression=comp, palette=pal,
                length=len(blob), expected_length=mask_at + and_stride * w, clear=clear,
                opaque=w * w - clear)


def check_icons(res, icons=ICONS, prefix="Icons"):
    for rid, images in sorted(icons.items()):
        group = res.get((RT_GROUP_ICON, rid))
        check("%s.Group%d.Exists" % (prefix, rid), group is not None)
        if group is None:
            continue
        count = struct.unpack_from("<H", group, 4)[0]
        found = []
        for i in range(count):
            w, h, ncol, _, planes, bits, length, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            blob = res.get((RT_ICON, image_id), b"")
            img = icon_image(blob) if blob else None
            found.append((w or 256, h or 256, bits))
            name = "%s.Group%d.Image%dx%dx%d" % (prefix, rid, w, h, bits)
            check(name + ".DataPresent", img is not None and len(blob) == length)
            if img is None:
                continue
            expect_equal(name + ".Header",
                         (img["width"], img["height"], img["bits"], img["planes"], img["compression"]),
                         (w, h, bits, 1, 0))
            expect_equal(name + ".Length", img["length"], img["expected_length"])
            if bits == 4:
                expect_equal(name + ".StandardPalette", img["palette"], PALETTE16)
            check(name + ".TransparentBackground", img["clear"] > 0 and img["opaque"] > w * h // 4,
                  "%d transparent, %d opaque pixels" % (img["clear"], img["opaque"]))
        expect_equal("%s.Group%d.Images" % (prefix, rid), sorted(found), sorted(images))


# ---------------------------------------------------------------- the clip

def riff_chunks(data, pos, end):
    """(fourcc, list type or None, data start, data size) of the chunks in data[pos:end]."""
    out = []
    while pos + 8 <= end:
        fourcc, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if pos + 8 + size > end:
            out.append((fourcc, None, pos + 8, -1))
            break
        kind = data[pos + 8:pos + 12] if fourcc in (b"RIFF", b"LIST") else None
        out.append((fourcc, kind, pos + 8, size))
        pos += 8 + size + (size & 1)
    return out


def decode_rle8(data, width, height):
    """Decodes BI_RLE8 data; returns the rows bottom-up or a reason it is wrong."""
    rows = [[None] * width for _ in range(height)]
    x = y = pos = 0
    while pos + 1 < len(data):
        n, v = data[pos], data[pos + 1]
        pos += 2
        if n:
            if x + n > width or y >= height:
                return "run past the row end at line %d" % y
            rows[y][x:x + n] = [v] * n
            x += n
        elif v == 0:
            if x != width:
                return "line %d holds %d pixels" % (y, x)
            x, y = 0, y + 1
        elif v == 1:
            if (x, y) != (width, height - 1):
                return "end of bitmap at line %d, pixel %d" % (y, x)
            return rows
        elif v == 2:
            return "delta in a key frame"
        else:
            if x + v > width or pos + v > len(data):
                return "absolute run past the row end at line %d" % y
            rows[y][x:x + v] = list(data[pos:pos + v])
            x += v
            pos += v + (v & 1)
    return "no end of bitmap"


def check_clip(res):
    data = res.get(("AVI", 148))
    check("Clip.ResourceAvi148Exists", data is not None)
    if data is None:
        return
    top = riff_chunks(data, 0, len(data))
    check("Clip.IsOneRiffAvi", len(top) == 1 and top[0][0] == b"RIFF" and top[0][1] == b"AVI "
          and top[0][2] + top[0][3] == len(data), repr(top))
    parts = {}
    for fourcc, kind, start, size in riff_chunks(data, 12, len(data)):
        parts[kind or fourcc] = (start, size)
    check("Clip.HasHdrlMoviIdx1", all(k in parts for k in (b"hdrl", b"movi", b"idx1")), repr(parts.keys()))
    if not all(k in parts for k in (b"hdrl", b"movi", b"idx1")):
        return
    hstart, hsize = parts[b"hdrl"]
    hdrl = {(kind or fourcc): (start, size) for fourcc, kind, start, size in riff_chunks(data, hstart + 4, hstart + hsize)}
    avih = struct.unpack_from("<10I", data, hdrl[b"avih"][0])
    expect_equal("Clip.MainHeader", (avih[0], avih[3] & 0x10, avih[4], avih[6], avih[8], avih[9]),
                 (CLIP["usec_per_frame"], 0x10, CLIP["frames"], 1, CLIP["width"], CLIP["height"]))
    sstart, ssize = hdrl[b"strl"]
    strl = {fourcc: (start, size) for fourcc, kind, start, size in riff_chunks(data, sstart + 4, sstart + ssize)}
    strh = struct.unpack_from("<4s4sIHHIIIIIIII", data, strl[b"strh"][0])
    expect_equal("Clip.StreamHeader", (strh[0], strh[1], strh[6], strh[7], strh[9]),
                 (b"vids", b"mrle", CLIP["scale"], CLIP["rate"], CLIP["frames"]))
    fstart, fsize = strl[b"strf"]
    bih = struct.unpack_from("<IiiHHIIiiII", data, fstart)
    colours = bih[9] or 256
    expect_equal("Clip.Format", (bih[1], bih[2], bih[3], bih[4], bih[5]),
                 (CLIP["width"], CLIP["height"], 1, 8, 1))
    check("Clip.FormatHoldsPalette", colours <= 256 and fsize == 40 + 4 * colours,
          "%d colours in %d bytes" % (colours, fsize))

    mstart, msize = parts[b"movi"]
    frames = riff_chunks(data, mstart + 4, mstart + msize)
    expect_equal("Clip.FrameChunks", [f[0] for f in frames], [b"00dc"] * CLIP["frames"])
    istart, isize = parts[b"idx1"]
    index = [struct.unpack_from("<4sIII", data, istart + 16 * i) for i in range(isize // 16)]
    expect_equal("Clip.IndexEntries", len(index), CLIP["frames"])
    check("Clip.IndexPointsAtFrames",
          all(e[0] == b"00dc" and e[1] & 0x10 and mstart + e[2] + 8 == f[2] and e[3] == f[3]
              for e, f in zip(index, frames)), repr(index[:2]))
    pictures = []
    for i, (_, _, start, size) in enumerate(frames):
        rows = decode_rle8(data[start:start + size], CLIP["width"], CLIP["height"])
        ok = isinstance(rows, list)
        check("Clip.Frame%d.DecodesToWholePicture" % i, ok, "" if ok else rows)
        if ok:
            check("Clip.Frame%d.UsesPalette" % i, max(max(r) for r in rows) < colours)
            pictures.append(rows)
    check("Clip.FramesMove", len(set(str(p) for p in pictures)) >= CLIP["frames"] - 2,
          "%d distinct frames" % len(set(str(p) for p in pictures)))


# ---------------------------------------------------------------- dialogs

def read_dialog(data):
    """What CreateDialog reads from a DIALOG or DIALOGEX template."""
    d = {}
    pos = 0
    extended = struct.unpack_from("<HH", data, 0) == (1, 0xFFFF)
    d["extended"] = extended
    if extended:
        _, _, _, exstyle, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
        pos = 26
    else:
        style, exstyle, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", data, 0)
        pos = 18
    d.update(style=style, exstyle=exstyle, rect=(x, y, cx, cy))
    menu, pos = read_sz_or_ord(data, pos)
    cls, pos = read_sz_or_ord(data, pos)
    d["caption"], pos = read_sz_or_ord(data, pos)
    d["menu_and_class"] = (menu, cls)
    if style & DS_SETFONT:
        if extended:
            points, weight, italic, charset = struct.unpack_from("<HHBB", data, pos)
            face, pos = read_id(data, pos + 6)
            d["font"] = (points, face, weight, italic, charset)
        else:
            points = struct.unpack_from("<H", data, pos)[0]
            face, pos = read_id(data, pos + 2)
            d["font"] = (points, face)
    atoms = {0x80: "button", 0x81: "edit", 0x82: "static", 0x83: "listbox", 0x84: "scrollbar", 0x85: "combobox"}
    controls = []
    for _ in range(count):
        pos = align4(pos)
        if extended:
            _, cexstyle, cstyle, x, y, cx, cy, cid = struct.unpack_from("<IIIhhhhi", data, pos)
            pos += 24
        else:
            cstyle, cexstyle, x, y, cx, cy, cid = struct.unpack_from("<IIhhhhh", data, pos)
            pos += 18
        cls, pos = read_id(data, pos)
        text, pos = read_sz_or_ord(data, pos)
        extra = struct.unpack_from("<H", data, pos)[0]
        pos += 2 + extra
        controls.append(dict(cls=atoms.get(cls, cls), id=cid, text=text, rect=(x, y, cx, cy),
                             style=cstyle, exstyle=cexstyle))
    d["controls"] = controls
    return d


def check_dialogs(res):
    for rid, want in sorted(DIALOGS.items()):
        data = res.get((RT_DIALOG, rid))
        name = "Dialogs.Template%d" % rid
        check(name + ".Exists", data is not None)
        if data is None:
            continue
        got = read_dialog(data)
        expect_equal(name + ".Extended", got["extended"], want["extended"])
        expect_equal(name + ".Caption", got["caption"], want["caption"])
        expect_equal(name + ".Style", "0x%08X" % got["style"], "0x%08X" % want["style"])
        expect_equal(name + ".ExStyle", "0x%08X" % got["exstyle"], "0x%08X" % want["exstyle"])
        expect_equal(name + ".Rect", got["rect"], want["rect"])
        expect_equal(name + ".Font", got.get("font"), want["font"])
        expect_equal(name + ".NoMenuNoClass", got["menu_and_class"], ("", ""))
        expect_equal(name + ".ControlCount", len(got["controls"]), len(want["controls"]))
        for i, (c, w) in enumerate(zip(got["controls"], want["controls"])):
            cls, cid, text, x, y, cx, cy, style = w
            # the system finds a class by its name in any case
            got_cls = c["cls"].lower() if isinstance(c["cls"], str) else c["cls"]
            expect_equal("%s.Control%d.%s" % (name, i, cid),
                         (got_cls, c["id"], c["text"], c["rect"], "0x%08X" % c["style"], c["exstyle"]),
                         (cls.lower(), cid, text, (x, y, cx, cy), "0x%08X" % style, 0))


# ---------------------------------------------------------------- generator

def check_generator(out_dir):
    """The committed pictures are what tools/make_resources.py draws."""
    r = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_resources.py"), "--out", out_dir],
                       capture_output=True, text=True)
    check("Generator.Runs", r.returncode == 0, r.stderr.strip())
    for name in GENERATED:
        with open(os.path.join(out_dir, name), "rb") as f:
            fresh = f.read()
        with open(os.path.join(ROOT, "resources", name), "rb") as f:
            committed = f.read()
        check("Generator.Reproduces.%s" % name, fresh == committed)


# ---------------------------------------------------------------- under Wine

PROBE_RUN = r"""
. "$1/tests/support/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start "$2"
wine "$3" 2500 >"$2/probe.out" 2>"$2/probe.err" &
probe=$!
for i in $(seq 1 300); do
    grep -q holding "$2/probe.out" 2>/dev/null && break
    kill -0 $probe 2>/dev/null || break
    sleep 0.1
done
if grep -q holding "$2/probe.out"; then
    sleep 1
    import -window root -crop 220x140+80+70 "$2/arrival-window.png" 2>/dev/null
fi
wait $probe
"""


def check_under_wine(obj, work):
    global passed, failed
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    exe = os.path.join(work, "resource_probe.exe")
    r = subprocess.run([CXX, "-O1", "-Wall", "-Wextra", "-Werror", "-I", ROOT,
                        os.path.join(ROOT, "tests", "resources", "resource_probe.cpp"), obj,
                        "-o", exe, "-static", "-lcomctl32", "-lgdi32", "-luser32"],
                       capture_output=True, text=True)
    check("Probe.Builds", r.returncode == 0, r.stderr.strip())
    if r.returncode != 0:
        return
    r = subprocess.run(["bash", "-c", PROBE_RUN, "probe", ROOT, work, exe], capture_output=True, text=True)
    with open(os.path.join(work, "probe.out"), errors="replace") as f:
        lines = [l.rstrip("\r\n") for l in f]
    for line in lines:
        if line.startswith("[") or line.startswith("    "):
            print(line)
    tail = [l for l in lines if l.endswith(" failed")]
    if tail:
        p, f = tail[-1].replace(",", "").split()[0::2]
        passed += int(p)
        failed += int(f)
    check("Probe.ExitsCleanly", r.returncode == 0 and bool(tail), "exit code %d" % r.returncode)
    if os.path.exists(os.path.join(work, "arrival-window.png")):
        print("screenshot: %s" % os.path.join(work, "arrival-window.png"))


# ---------------------------------------------------------------- executables

def read_pe_resources(data):
    """Every resource of a PE file's resource section as {(type, name): bytes},
    walked as the loader walks it: type, name, language."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return {}
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    base = None
    for i in range(sections):
        _, vsize, va, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if va <= rsrc_rva < va + vsize:
            base, delta = raw + rsrc_rva - va, va - raw
    if base is None:
        return {}

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", data, base + offset)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", data, base + (name & 0x7FFFFFFF))[0]
                start = base + (name & 0x7FFFFFFF) + 2
                name = data[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    out = {}
    for rtype, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for _, leaf in entries(languages & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                out[(rtype, name)] = data[rva - delta:rva - delta + size]
    return out


def version_strings(blob):
    """The StringFileInfo values of a version resource, and its fixed file version."""
    fixed = blob.find(struct.pack("<I", 0xFEEF04BD))
    file_ms, file_ls = struct.unpack_from("<II", blob, fixed + 8) if fixed >= 0 else (0, 0)
    numbers = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF)
    strings = {}

    def walk(pos, end, depth):
        while pos + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", blob, pos)
            if length == 0:
                break
            key_end = pos + 6
            while blob[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = blob[pos + 6:key_end].decode("utf-16-le")
            value_at = align4(key_end + 2)
            if depth == 2 and kind == 1:
                text = blob[value_at:value_at + 2 * value_length].decode("utf-16-le")
                strings[key] = text.rstrip("\0")
            elif key in ("StringFileInfo",) or depth == 1:
                walk(value_at, pos + length, depth + 1)
            pos = align4(pos + length)

    walk(align4(fixed + 52) if fixed >= 0 else len(blob), len(blob), 0)
    return numbers, strings


# What both programs' manifest must say, as text that Windows matches.
MANIFEST_NEEDS = {
    "CommonControls6": 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
    "AsInvoker": 'requestedExecutionLevel level="asInvoker"',
    "PerMonitorDpiAware": ">true/pm</dpiAware>",
    "PerMonitorV2": ">PerMonitorV2, PerMonitor</dpiAwareness>",
}

def check_executable(path, version):
    name = os.path.basename(path)
    data = open(path, "rb").read() if os.path.exists(path) else b""
    res = read_pe_resources(data) if data else {}
    check("Exe.%s.HasResources" % name, bool(res), path)
    manifest = res.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
    check("Exe.%s.Manifest1Exists" % name, bool(manifest))
    for what, text in MANIFEST_NEEDS.items():
        check("Exe.%s.Manifest.%s" % (name, what), text in manifest)
    numbers, strings = version_strings(res.get((RT_VERSION, 1), b""))
    text = "%d.%d.%d" % version
    expect_equal("Exe.%s.FileVersion" % name, numbers, version + (0,))
    expect_equal("Exe.%s.VersionStrings" % name,
                 (strings.get("FileVersion"), strings.get("ProductVersion"), strings.get("OriginalFilename")),
                 (text, text, name))
    if name == "Zembrale.exe":
        # Its only group, so that Explorer, the taskbar and Alt-Tab show it.
        expect_equal("Exe.%s.IconGroups" % name, sorted(n for t, n in res if t == RT_GROUP_ICON),
                     sorted(ZEMBRALE_ICONS))
        check_icons(res, ZEMBRALE_ICONS, "Exe.%s.Icons" % name)
        return
    for rid in sorted(ICONS):
        group = res.get((RT_GROUP_ICON, rid), b"")
        count = struct.unpack_from("<H", group, 4)[0] if group else 0
        sizes = []
        for i in range(count):
            w, h, _, _, _, bits, length, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            image = res.get((RT_ICON, image_id), b"")
            if len(image) == length and image:
                header_w, header_h2 = struct.unpack_from("<ii", image, 4)
                if (header_w, header_h2 // 2) == (w, h):
                    sizes.append(((w or 256), bits))
        expect_equal("Exe.%s.Icon%d.Sizes" % (name, rid), sorted(sizes), sorted((w, b) for w, _, b in ICONS[rid]))


def check_executables(folder):
    version = project_version()
    check("Exe.ProjectVersionIsSet", version is not None, "no project(Quorvane VERSION x.y.z) in CMakeLists.txt")
    for program in ("Quorvane.exe", "Zembrale.exe"):
        check_executable(os.path.join(folder, program), version or (0, 0, 0))


# ---------------------------------------------------------------- main

def project_version():
    """The version that CMakeLists.txt gives the project, as (major, minor, patch)."""
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    match = re.search(r"project\(Quorvane VERSION (\d+)\.(\d+)\.(\d+)", text)
    return tuple(int(v) for v in match.groups()) if match else None


def compile_res(out_dir):
    """Runs windres from another directory with the build's include paths
    and version definitions."""
    res = os.path.join(out_dir, "quorvane.res")
    obj = os.path.join(out_dir, "quorvane.o")
    script = os.path.join(ROOT, "resources", "quorvane.rc")
    version = project_version() or (0, 0, 0)
    defines = ["-DQUORVANE_VERSION_%s=%d" % (part, value)
               for part, value in zip(("MAJOR", "MINOR", "PATCH"), version)]
    base = [WINDRES, "-I", ROOT, "-I", os.path.join(ROOT, "resources")] + defines + [script]
    r1 = subprocess.run(base + ["-O", "res", "-o", res], cwd=out_dir, capture_output=True, text=True)
    r2 = subprocess.run(base + ["-O", "coff", "-o", obj], cwd=out_dir, capture_output=True, text=True)
    check("Script.WindresMakesRes", r1.returncode == 0, r1.stderr.strip())
    check("Script.WindresMakesCoff", r2.returncode == 0 and os.path.getsize(obj) > 0, r2.stderr.strip())
    return (res if r1.returncode == 0 else None), (obj if r2.returncode == 0 else None)


def main(argv):
    args = dict(zip(argv[1::2], argv[2::2]))
    if len(argv) % 2 == 0 or not set(args) <= {"--res", "--wine", "--exe"}:
        sys.stderr.write(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        res_path, obj = compile_res(tmp)
        res_path = args.get("--res", res_path)
        if res_path:
            with open(res_path, "rb") as f:
                res = read_res(f.read())
            check_icons(res)
            check_clip(res)
            check_dialogs(res)
        os.makedirs(os.path.join(tmp, "drawn"))
        check_generator(os.path.join(tmp, "drawn"))
        if "--exe" in args:
            check_executables(args["--exe"])
        if "--wine" in args and obj:
            check_under_wine(obj, args["--wine"])
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
