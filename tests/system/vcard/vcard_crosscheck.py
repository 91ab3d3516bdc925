#!/usr/bin/python3
"""Round trips of the vCard codec against python3-vobject.

usage: vcard_crosscheck.py VCARD-TOOL FIXTURE-DIR

1. vobject reads every 2.1 and 3.0 card we build as the same properties: names, TYPE
   parameters (bare ones in 2.1), ENCODING and CHARSET, values (PHOTO decoded from BASE64/b,
   quoted-printable decoded).
2. We read the cards vobject writes (folded lines, the grouped item1.TEL, PHOTO in b) as the
   same properties.
3. We read the quoted-printable fixtures as vobject does: soft breaks, CHARSET, groups, folds.
Values we parse keep their folds and soft breaks, as the codec defines; the check unfolds
and decodes them before comparing. The fixtures keep commas out of quoted-printable text:
vobject, reading without transforms, keeps only the text before one.
"""
import base64
import os
import quopri
import re
import subprocess
import sys

import vobject

NAMES = {1: "ADR", 2: "EMAIL", 3: "FN", 4: "NOTE", 5: "NICKNAME", 6: "N", 7: "ORG", 8: "TEL", 9: "TITLE",
         10: "URL", 11: "X-IRMC-LUID", 12: "BDAY", 13: "PHOTO", 14: "SOUND", 15: "X-IRMC-CALL-DATETIME"}
IDS = {v: k for k, v in NAMES.items()}
TYPES = {"ADR": ["DOM", "INTL", "POSTAL", "PARCEL", "HOME", "WORK"],
         "EMAIL": ["PREF", "INTERNET", "X400"],
         "TEL": ["PREF", "WORK", "HOME", "VOICE", "FAX", "MSG", "CELL", "PAGER"],
         "PHOTO": ["VALUE=URI", "VALUE=URL", "JPEG", "GIF"],
         "SOUND": ["VALUE=URI", "VALUE=URL", "BASIC", "WAVE"]}
ENCODINGS = [None, "QUOTED-PRINTABLE", "8BIT", "B", "BASE64"]
CHARSETS = [None, "BIG5", "EUC-JP", "EUC-KR", "GB2312", "ISO-2022-JP", "ISO-8859-1", "ISO-8859-2",
            "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "KOI8-R",
            "SHIFT_JIS", "UTF-8"]
QP, B, BASE64, UTF8 = 1, 3, 4, 16 << 3

failures = []


def bit(name, entry):
    return 1 << (8 + TYPES[name].index(entry))


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  got  {got}\n  want {want}")


def tool_build(tool, fmt, props):
    lines = "".join(f"{pid} {params:x} {value.hex() or '-'} {raw.hex() or '-'}\n"
                    for pid, params, value, raw in props)
    r = subprocess.run([tool, "build", str(fmt)], input=lines.encode(), capture_output=True)
    if r.returncode != 0:
        failures.append(f"build {fmt}: result {r.returncode}")
    return r.stdout


def tool_parse(tool, text):
    r = subprocess.run([tool, "parse"], input=text, capture_output=True)
    if r.returncode != 0:
        failures.append(f"parse: result {r.returncode}")
    out = []
    for line in r.stdout.decode().splitlines():
        pid, params, value, raw = line.split()
        out.append((int(pid), int(params, 16), b"" if value == "-" else bytes.fromhex(value),
                    b"" if raw == "-" else bytes.fromhex(raw)))
    return out


def unfold(value):
    return re.sub(rb"\r\n[ \t]", b"", value)


def theirs(text):
    """(name, types, charset, value) of every property of ours that vobject reads."""
    card = vobject.readOne(text.decode("utf-8"), allowQP=True, transform=False)
    out = []
    for line in card.getChildren():
        name = line.name.upper()
        if name not in IDS:
            continue
        types = {t.upper() for t in line.params.get("TYPE", []) + line.singletonparams}
        types |= {f"VALUE={v.upper()}" for v in line.params.get("VALUE", [])}
        enc = [e.upper() for e in line.params.get("ENCODING", [])]
        charset = [c.upper() for c in line.params.get("CHARSET", [])]
        rest = tuple(sorted(f"{k}={','.join(v)}" for k, v in line.params.items()
                            if k not in ("TYPE", "VALUE", "ENCODING", "CHARSET")))
        value = line.value if isinstance(line.value, bytes) else line.value.encode("utf-8")
        out.append((name, frozenset(types), tuple(enc), tuple(charset), rest, value))
    return sorted(out)


def as_read(props, fmt):
    """What a reader must find in our properties: decoded values, the parameters as texts."""
    out = []
    for pid, params, value, raw in props:
        name = NAMES[pid]
        types = {t for i, t in enumerate(TYPES.get(name, [])) if params & (1 << (8 + i))}
        if name in ("PHOTO", "SOUND") and types:  # the media rule writes one of them
            types = {next(t for t in TYPES[name] if t in types)}
        enc = ENCODINGS[params & 7]
        charset = CHARSETS[(params >> 3) & 31]
        if name in ("PHOTO", "SOUND"):
            charset = None
        if name == "X-IRMC-CALL-DATETIME":
            kind, value = value.split(b":", 1)
            types |= {kind.decode()}
        # A soft break is the line's end in quoted-printable; what follows it is text.
        value = value if enc == "QUOTED-PRINTABLE" else unfold(value)
        if enc == "QUOTED-PRINTABLE":
            value, enc = quopri.decodestring(value), None  # vobject decodes it and drops the parameter
        elif enc in ("B", "BASE64"):
            value = base64.b64decode(value)
        rest = tuple(sorted(raw.decode().split(";"))) if raw and not params else ()
        out.append((name, frozenset(types), (enc,) if enc else (), (charset,) if charset else (), rest, value))
    return sorted(out)


def ours_to_vobject(tool):
    photo = bytes(range(256)) * 2
    common = [
        (6, 0, b"Doe;John;;;", b""),
        (3, 0, b"John Doe", b""),
        (8, bit("TEL", "HOME") | bit("TEL", "CELL"), b"+1 555 0100", b""),
        (8, bit("TEL", "PREF") | bit("TEL", "WORK") | bit("TEL", "VOICE"), b"+1 555 0199", b""),
        (8, bit("TEL", "FAX"), b"+1 555 0111", b""),
        (2, bit("EMAIL", "INTERNET") | bit("EMAIL", "PREF"), b"j@example.org", b""),
        (1, bit("ADR", "HOME") | bit("ADR", "POSTAL"), b";;1 Main St;Town;;12345;", b""),
        (7, 0, b"Example Ltd", b""),
        (9, 0, b"Engineer", b""),
        (10, 0, b"http://example.org/", b""),
        (12, 0, b"1970-01-01", b""),
        (11, 0, b"42", b""),
        (4, 0, b"plain note", b"LANGUAGE=en"),
        (14, bit("SOUND", "VALUE=URL"), b"http://example.org/s.wav", b""),
    ]
    cases = {
        1: common + [
            (13, BASE64 | bit("PHOTO", "JPEG"), base64.b64encode(photo), b""),
            (4, QP | UTF8, b"caf=C3=A9 au lait", b""),
            (5, UTF8, "Jöhn".encode(), b""),
            (15, 0, b"RECEIVED:20050102T030405", b""),
        ],
        2: common + [
            (13, B | bit("PHOTO", "GIF"), base64.b64encode(photo), b""),
        ],
    }
    for fmt, props in cases.items():
        text = tool_build(tool, fmt, props)
        check(f"vobject reads our vCard {'2.1' if fmt == 1 else '3.0'}", theirs(text), as_read(props, fmt))
    # vCard 3.0 leaves out what it cannot carry; vobject must not find it either.
    text = tool_build(tool, 2, [(3, 0, b"F", b""), (4, QP, b"x", b""), (4, UTF8, b"y", b"")])
    check("3.0 leaves out CHARSET and quoted-printable", theirs(text), as_read([(3, 0, b"F", b"")], 2))


def ours_of(parsed):
    """Our parse as (name, types, encoding, charset, value), decoded like vobject's reading."""
    out = []
    for pid, params, value, raw in parsed:
        name = NAMES[pid]
        types = {t for i, t in enumerate(TYPES.get(name, [])) if params & (1 << (8 + i))}
        rest = ()
        if raw and name == "X-IRMC-CALL-DATETIME":
            types |= {raw.decode().upper()}
        elif raw:
            rest = tuple(sorted(raw.decode().split(";")))
        enc = ENCODINGS[params & 7]
        charset = CHARSETS[(params >> 3) & 31]
        # A soft break is the line's end in quoted-printable; what follows it is text.
        value = value if enc == "QUOTED-PRINTABLE" else unfold(value)
        if enc == "QUOTED-PRINTABLE":
            value = quopri.decodestring(value)
            if charset and charset != "UTF-8":
                value = value.decode(charset).encode("utf-8")
            enc = None
        elif enc in ("B", "BASE64"):
            value = base64.b64decode(value)
        out.append((name, frozenset(types), (enc,) if enc else (), (charset,) if charset else (), rest, value))
    return sorted(out)


def vobject_to_ours(tool):
    v = vobject.vCard()
    v.add("fn").value = "John Doe"
    v.add("n").value = vobject.vcard.Name(family="Doe", given="John")
    tel = v.add("tel")
    tel.value, tel.type_param = "+1 555 0100", ["HOME", "CELL"]
    grouped = v.add("tel")
    grouped.value, grouped.group, grouped.type_param = "+1 555 0999", "item1", "CELL"
    v.add("x-ablabel").value = "mobile"
    v.contents["x-ablabel"][0].group = "item1"
    mail = v.add("email")
    mail.value, mail.type_param = "j@example.org", "INTERNET"
    v.add("note").value = "a long note " * 12  # folded at 75 octets
    v.add("org").value = ["Example Ltd"]
    v.add("url").value = "http://example.org/"
    photo = v.add("photo")
    photo.value, photo.encoding_param, photo.type_param = bytes(range(200)), "b", "JPEG"
    text = v.serialize().encode("utf-8")
    if b"\r\n " not in text or b"item1.TEL" not in text:
        failures.append("vobject wrote no folded or grouped line: the case shows nothing")
    check("we read vobject's vCard 3.0", ours_of(tool_parse(tool, text)), theirs(text))


def fixtures(tool, directory):
    names = sorted(n for n in os.listdir(directory) if n.endswith(".vcf"))
    if not names:
        failures.append("no fixtures")
    for n in names:
        with open(os.path.join(directory, n), "rb") as f:
            text = f.read()
        check(f"fixture {n}", ours_of(tool_parse(tool, text)), theirs(text))


def main():
    tool, directory = sys.argv[1], sys.argv[2]
    ours_to_vobject(tool)
    vobject_to_ours(tool)
    fixtures(tool, directory)
    for f in failures:
        print("FAIL", f)
    print(f"vcard crosscheck: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
