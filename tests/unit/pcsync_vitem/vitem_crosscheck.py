#!/usr/bin/python3
"""Cross-check of pcsyncd's vItem parser against python3-vobject.

usage: vitem_crosscheck.py PCSYNC-VITEM-DUMP CORPUS-DIR

For every .vcs/.vcf item of the corpus both readers must agree on the property names
(those in our tag table; the others must be dropped by us), the unfolded values of
unencoded properties, the decoded texts, and DTSTART/DTEND/DUE (vobject must refuse the
same invalid dates). vCalendar 1.0 RRULE, quoted-printable soft breaks as a separate
rule and the Shift_JIS backslash rule are not read by vobject; the unit tables cover them.
The corpus avoids what the two readers define differently: a "\\n" escape (a line feed
for vobject, an "n" here), 29 February of a common year and 31 April (valid days here), hour 24, and a
quoted-printable soft break right after a comma (vobject drops the rest of the value).
"""
import base64
import os
import subprocess
import sys

import vobject
from vobject.icalendar import stringToDate, stringToDateTime, stringToTextValues


def shown(s):
    return s.replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def ours(tool, path):
    out = subprocess.run([tool, path], check=True, capture_output=True).stdout.decode("utf-8")
    props, texts, dates, known = [], [], {}, set()
    for line in out.splitlines():
        kind, *rest = line.split("\t")
        if kind == "P":
            encoded = "ENCODING" in rest[2].upper() or "CHARSET" in rest[2].upper()
            if not encoded:
                props.append((rest[0], rest[1]))
        elif kind == "T":
            texts.append((rest[0], rest[1]))
        elif kind == "D":
            dates[rest[0]] = rest[1]
        elif kind == "K":
            known.add(rest[0].upper())
    return props, texts, dates, known


def lines_of(component):
    for child in component.getChildren():
        if isinstance(child, vobject.base.Component):
            yield ("BEGIN", child.name)
            yield from lines_of(child)
            yield ("END", child.name)
        else:
            yield child


def theirs(path, known):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        text = f.read()
    props, texts, dates = [], [], {}
    for comp in vobject.readComponents(text, allowQP=True, transform=False):
        items = [("BEGIN", comp.name)] + list(lines_of(comp)) + [("END", comp.name)]
        for item in items:
            if isinstance(item, tuple):
                props.append(item)
                texts.append(item)
                continue
            name = item.name.upper()
            if name not in known:
                continue
            value = item.value
            if isinstance(value, list):  # CATEGORIES and the like, split by vobject
                value = ",".join(value)
            encoded = "ENCODING" in item.params or "CHARSET" in item.params
            if isinstance(value, bytes):  # base64: vobject leaves the charset to us
                charset = item.params.get("CHARSET", ["UTF-8"])[0]
                value = value.decode("latin-1" if charset.upper() == "ISO-8859-1" else "utf-8")
            if not encoded:
                props.append((name, shown(value)))
            texts.append((name, shown(",".join(stringToTextValues(value)))))
            if name in ("DTSTART", "DTEND", "DUE"):
                try:
                    if len(value) >= 15:
                        d = stringToDateTime(value)
                        dates[name] = d.strftime("%Y%m%dT%H%M%S") + ("Z" if value.endswith("Z") else "")
                    else:
                        dates[name] = stringToDate(value).strftime("%Y%m%dT000000")
                except (ValueError, TypeError):
                    dates[name] = "INVALID"
    return props, texts, dates


def main():
    tool, corpus = sys.argv[1], sys.argv[2]
    failures = 0
    files = sorted(f for f in os.listdir(corpus) if f.endswith((".vcs", ".vcf")))
    if not files:
        print("no corpus in", corpus)
        return 1
    for name in files:
        path = os.path.join(corpus, name)
        our_props, our_texts, our_dates, known = ours(tool, path)
        their_props, their_texts, their_dates = theirs(path, known)
        # vobject's vCalendar reader removes escapes even untransformed: values with a
        # backslash are compared as decoded texts only.
        escaped = {n for n, v in our_props if "\\" in v}
        our_props = [p for p in our_props if p[0] not in escaped]
        their_props = [p for p in their_props if p[0] not in escaped]
        # vobject groups a component's lines by name, so each side is compared as a sorted list.
        checks = [
            ("names", sorted(n for n, _ in our_texts), sorted(n for n, _ in their_texts)),
            ("unfolded values", sorted(our_props), sorted(their_props)),
            ("decoded texts", sorted(our_texts), sorted(their_texts)),
            ("dates", our_dates, their_dates),
        ]
        for what, a, b in checks:
            if a != b:
                failures += 1
                print(f"{name}: {what} differ\n  ours:    {a}\n  vobject: {b}")
        print(f"{name}: {len(our_props)} properties checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
