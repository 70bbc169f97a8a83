"""A table report against the same edit made by hand in LibreOffice, for 0, 1, 2 and 50 records.

python3 run.py TABULON WORK_DIR [NPM_READERS_DIR]

For each count the template of make_template.py is filled by the command and edited by
libreoffice_edit.py; both files are dumped by dump.py and must read the same. Exits 77
(skipped) where LibreOffice's Python bridge, openpyxl or Pillow are missing.
"""
import difflib
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77


def records(n):
    lines = ["NO:integer,NAME,QTY:integer,PRICE:float"]
    for i in range(1, n + 1):
        name = '"Item %d\nsecond line"' % i if i % 7 == 2 else "Item %d" % i
        qty = "" if i % 5 == 3 else str(i * 2)   # a null quantity now and then
        lines.append("%d,%s,%s,%.2f" % (i, name, qty, 1.25 * i))
    return "\n".join(lines) + "\n"


READERS = os.path.join(HERE, "..", "readers")


def npm_readers_differ(report, npm_dir):
    """The npm readers that read the report otherwise than openpyxl, with what they said."""
    if not npm_dir or shutil.which("node") is None or \
            not os.path.isdir(os.path.join(npm_dir, "node_modules")):
        return []
    want = subprocess.run([sys.executable, os.path.join(READERS, "read_cells.py"), report],
                          check=True, capture_output=True, text=True).stdout
    env = dict(os.environ, NODE_PATH=os.path.join(npm_dir, "node_modules"))
    differ = []
    for reader in ("exceljs", "exceljs-stream", "xlsx-populate", "xlsx"):
        got = subprocess.run(["node", os.path.join(READERS, "read_cells.js"), reader, report],
                             capture_output=True, text=True, env=env)
        expected = want
        if reader == "exceljs-stream":  # the streaming reader keeps no merges
            expected = "".join(l for l in want.splitlines(True) if not l.startswith("merge "))
        if reader.startswith("exceljs"):
            # ExcelJS drops a formula's stored value when it is 0 (it copies only the truthy
            # parts of a cell's model), so it reads as none: the reader's, not the file's.
            expected = re.sub(r"^(\S+ f .*) n 0$", r"\1 -", expected, flags=re.M)
        if got.returncode != 0 or got.stdout != expected:
            differ.append("%s: %s" % (reader, (got.stderr or got.stdout)[-300:]))
    return differ


def main():
    tabulon, work = sys.argv[1], sys.argv[2]
    npm_dir = sys.argv[3] if len(sys.argv) > 3 else ""
    try:
        import openpyxl  # noqa: F401
        import PIL.Image
        import uno  # noqa: F401
    except ImportError as e:
        print("skipped:", e)
        return SKIP
    if shutil.which("soffice") is None:
        print("skipped: soffice is not installed")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    picture, template = os.path.join(work, "picture.png"), os.path.join(work, "template.xlsx")
    PIL.Image.new("RGB", (40, 30), (200, 30, 30)).save(picture)
    subprocess.run([sys.executable, os.path.join(HERE, "make_template.py"), template, picture],
                   check=True)
    failed = False
    for n in (0, 1, 2, 50):
        folder = os.path.join(work, "n%d" % n)
        os.makedirs(folder)
        data = os.path.join(folder, "ORDERS.csv")
        with open(data, "w", encoding="utf-8") as f:
            f.write(records(n))
        ours, theirs = os.path.join(folder, "report.xlsx"), os.path.join(folder, "libreoffice.xlsx")
        subprocess.run([sys.executable, os.path.join(HERE, "libreoffice_edit.py"), template, data,
                        theirs, os.path.join(folder, "profile")], check=True, timeout=120)
        fill = subprocess.run([tabulon, "fill", template, "-o", ours, "--quiet",
                               "--dataset", "ORDERS=" + data], capture_output=True, text=True)
        if fill.returncode != 0:
            print("%d records: the fill failed: %s" % (n, fill.stderr.strip()))
            failed = True
            continue
        dumps = []
        for path in (theirs, ours):
            out = subprocess.run([sys.executable, os.path.join(HERE, "dump.py"), path], check=True,
                                 capture_output=True, text=True).stdout
            dumps.append(out.splitlines(keepends=True))
        diff = list(difflib.unified_diff(dumps[0], dumps[1], "libreoffice (%d records)" % n,
                                         "tabulon (%d records)" % n))
        readers = npm_readers_differ(ours, npm_dir)
        for complaint in readers:
            print("%d records: %s" % (n, complaint))
        if diff or readers:
            failed = True
            sys.stdout.writelines(diff)
        else:
            print("%d records: the report reads as LibreOffice's own edit" % n)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
