"""Counts the formulas of the .xls files of a folder as LibreOffice reads them and as the
reports of `tabulon fill` hold them: each file is converted to .xlsx by LibreOffice and
filled by tabulon, and the cells with a formula (<f> in the sheet parts) are counted in
both. Prints the files whose counts differ, then the totals over the files both read.
A measurement, not a test: run it before and after a change to the .xls reader.

    python3 xls_formula_census.py CORPUS_FOLDER TABULON [WORK_FOLDER]
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

FORMULA = re.compile(rb"<f(?=[\s>/])[^>]*?(?:/>|>([^<]*)</f>)")
SHEET = re.compile(r"xl/worksheets/sheet\d+\.xml$")
# LibreOffice has no Boolean or error cells: it writes them as formulas (TRUE(), NA(),
# #DIV/0!). Such texts are not counted on either side; #REF! is, being also what a
# reference into a deleted sheet reads as.
CONSTANT = re.compile(rb"^(TRUE\(\)|FALSE\(\)|NA\(\)|#NULL!|#DIV/0!|#VALUE!|#NAME\?|#NUM!|#N/A)$")


def formulas(xlsx):
    """The formula cells of an .xlsx, or None when it is not there or not a package."""
    try:
        with zipfile.ZipFile(xlsx) as z:
            return sum(1 for n in z.namelist() if SHEET.match(n)
                       for m in FORMULA.finditer(z.read(n))
                       if m.group(1) is None or not CONSTANT.match(m.group(1)))
    except (OSError, zipfile.BadZipFile):
        return None


def libreoffice(files, out, profile):
    """Converts the files in batches; a batch that hangs is retried file by file."""
    def run(batch, timeout):
        try:
            subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless",
                            "--convert-to", "xlsx", "--outdir", out] + batch,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False
    for i in range(0, len(files), 40):
        batch = files[i:i + 40]
        if not run(batch, 600):
            for f in batch:
                run([f], 60)


def main(corpus, tabulon, work):
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(corpus) for f in names
                   if f.lower().endswith(".xls"))
    # Names are unique per folder only: each file gets a numbered stem.
    staged = os.path.join(work, "in")
    lo_out = os.path.join(work, "lo")
    ours = os.path.join(work, "ours")
    for d in (staged, lo_out, ours):
        os.makedirs(d, exist_ok=True)
    stems = []
    for n, path in enumerate(files):
        stem = "f%04d" % n
        link = os.path.join(staged, stem + ".xls")
        if not os.path.lexists(link):
            os.symlink(os.path.abspath(path), link)
        stems.append(stem)
    todo = [os.path.join(staged, s + ".xls") for s in stems
            if not os.path.exists(os.path.join(lo_out, s + ".xlsx"))]
    libreoffice(todo, lo_out, os.path.join(work, "profile"))
    total_lo = total_ours = both = 0
    for stem, path in zip(stems, files):
        target = os.path.join(ours, stem + ".xlsx")
        if os.path.exists(target):
            os.remove(target)
        try:
            subprocess.run([tabulon, "fill", os.path.join(staged, stem + ".xls"), "-o", target,
                            "-q", "--unresolved", "keep"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120)
        except subprocess.TimeoutExpired:
            pass
        lo = formulas(os.path.join(lo_out, stem + ".xlsx"))
        we = formulas(target)
        if lo is None or we is None:
            continue
        both += 1
        total_lo += lo
        total_ours += we
        if lo != we:
            print("%s: LibreOffice %d, tabulon %d" % (os.path.relpath(path, corpus), lo, we))
    print("%d .xls files, %d read by both: LibreOffice reads %d formulas, the reports hold %d"
          % (len(files), both, total_lo, total_ours))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp())
