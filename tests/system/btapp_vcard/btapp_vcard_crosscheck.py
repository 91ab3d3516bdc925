#!/usr/bin/python3
"""The vCard store against python3-vobject.

1. A card vobject writes (N, FN, two TEL, EMAIL, ADR, ORG, TITLE, NOTE, a JPEG PHOTO) is stored:
   the people, phones (number_key reversed digits), contact methods, organisation and photo
   rows hold its values (read with Python's sqlite3).
2. The card built from that contact is read by vobject: the same name, numbers, e-mail,
   organisation, title, note, and the photo's bytes.
3. A fixed-dialling reference builds a card vobject reads as name and number.

Usage: btapp_vcard_crosscheck.py TOOL
"""
import base64
import os
import sqlite3
import subprocess
import sys
import tempfile

import vobject

DB = "/data/data/com.android.providers.contacts/databases/contacts2.db"
PHOTO = bytes(range(256)) * 3 + b"\xff\xd9"


def main(tool):
    failures = []
    checked = [0]

    def check(ok, what):
        checked[0] += 1
        if not ok:
            failures.append(what)

    root = tempfile.mkdtemp(prefix="btapp-vcard-")
    env = dict(os.environ, PLATFORM_ROOT=root, PLATFORM_LOG=os.path.join(root, "log"))

    def run(*args):
        return subprocess.run([tool, *args], env=env, check=True, capture_output=True, text=True).stdout.strip()

    run("lay", root)
    card = vobject.vCard()
    card.add("n").value = vobject.vcard.Name(family="Smith", given="Ann", additional="B")
    card.add("fn").value = "Ann B Smith"
    for number, types in (("+1 (555) 010-0200", ["CELL"]), ("555 0300", ["HOME", "PREF"])):
        tel = card.add("tel")
        tel.value = number
        tel.type_param = types
    email = card.add("email")
    email.value = "ann@example.com"
    email.type_param = "INTERNET"
    adr = card.add("adr")
    adr.value = vobject.vcard.Address(street="1 Main St", city="Town", code="12345", country="Land")
    adr.type_param = "HOME"
    card.add("org").value = ["Acme"]
    card.add("title").value = "Chief"
    card.add("note").value = "likes tea"
    photo = card.add("photo")
    photo.value = PHOTO
    photo.encoding_param = "b"
    photo.type_param = "JPEG"
    text = card.serialize()
    os.makedirs(os.path.join(root, "data/opp"), exist_ok=True)
    with open(os.path.join(root, "data/opp/in.vcf"), "w", newline="") as f:
        f.write(text)

    status, person, name = run("store", "/data/opp/in.vcf", "0").split(" ", 2)
    check(status == "1" and name == "Ann B Smith", f"store: {status} {person} {name}")
    db = sqlite3.connect(root + DB)
    people = db.execute("SELECT name, notes FROM view_v1_people WHERE _id = ?", (person,)).fetchall()
    check(people == [("Ann B Smith", "likes tea")], f"people {people}")
    phones = db.execute("SELECT number, number_key, type, isprimary FROM view_v1_phones WHERE person = ? "
                        "ORDER BY _id", (person,)).fetchall()
    check(phones == [("+1 (555) 010-0200", "00200105551", 2, 0), ("555 0300", "0030555", 1, 1)], f"phones {phones}")
    methods = db.execute("SELECT kind, data, type FROM view_v1_contact_methods WHERE person = ? ORDER BY kind",
                         (person,)).fetchall()
    check(methods == [(1, "ann@example.com", 1), (2, "1 Main St Town 12345 Land", 1)], f"methods {methods}")
    orgs = db.execute("SELECT company, title FROM view_v1_organizations WHERE person = ?", (person,)).fetchall()
    check(orgs == [("Acme", "Chief")], f"orgs {orgs}")
    photos = db.execute("SELECT data FROM view_v1_photos WHERE person = ?", (person,)).fetchall()
    check(photos == [(PHOTO,)], f"photo of {len(photos[0][0]) if photos and photos[0][0] else 0} bytes")

    check(run("build", f"/x/view_v1_people/{person}", "/data/opp/out.vcf") == "1", "build")
    with open(os.path.join(root, "data/opp/out.vcf"), newline="") as f:
        built = vobject.readOne(f.read())
    check(str(built.n.value).strip() == "Ann B Smith" or (built.n.value.family, built.n.value.given) ==
          ("Smith", "Ann"), f"N {built.n.value!r}")
    check(built.fn.value == "Ann B Smith", f"FN {built.fn.value!r}")
    check(sorted(t.value for t in built.tel_list) == ["+1 (555) 010-0200", "555 0300"], "TEL")
    check(built.email.value == "ann@example.com", f"EMAIL {built.email.value!r}")
    check(built.title.value == "Chief" and built.note.value == "likes tea", "TITLE, NOTE")
    check("Acme" in str(built.org.value), f"ORG {built.org.value!r}")
    got = built.photo.value
    if isinstance(got, str):
        got = base64.b64decode("".join(got.split()))
    check(got == PHOTO, f"PHOTO {len(got)} bytes")

    check(run("build", "obex://fdn/+1 (555) 0100;Ann", "/data/opp/fdn.vcf") == "1", "fdn build")
    with open(os.path.join(root, "data/opp/fdn.vcf"), newline="") as f:
        fdn = vobject.readOne(f.read())
    check(fdn.fn.value == "Ann" and fdn.tel.value == "+1 (555) 0100", "fdn card")
    check(run("build", "/x/people/1", "/data/opp/bad.vcf") == "0", "a bad table builds nothing")

    subprocess.run(["rm", "-rf", root], check=False)
    for f in failures:
        print("FAIL:", f)
    print(f"{checked[0] - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
