#!/usr/bin/python3
"""Makes the two files the demo expects beside itself: test.DBF (with its memo file
test.DBT), a dBASE III table in code page 1252, and test.xls, a report template that uses
every kind of tag. The template is built as .xlsx (cells with openpyxl, the DATAPOOL text
box as drawing XML) and converted to .xls by LibreOffice, so the .xls comes from an
independent writer.

    make_test_files.py OUTDIR [--xlsx-only]
"""
import datetime
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

RECORDS = [
    # ID1, NAME, CITY, BORN, ACTIVE, AMOUNT, NOTES
    (1, "Anna Müller", "Zürich", datetime.date(1981, 3, 14), True, 1250.50, "Prefers e-mail.\nCalls on Mondays."),
    (2, "Bruno Café", "Genève", datetime.date(1975, 11, 2), False, 310.00, "Account closed in 2019."),
    (3, "Chloé Durand", "Paris", datetime.date(1990, 6, 30), True, 87.25, ""),
    (4, "Dag Østby", "Oslo", datetime.date(1968, 1, 9), True, 4020.00, "Key customer."),
    (5, "Eva Nováková", "Brno", datetime.date(1999, 12, 31), False, 0.0, ""),
    (6, "Frans de Wit", "Utrecht", datetime.date(1985, 7, 7), True, 615.75, "Invoice by post."),
    (7, "Greta Åström", "Malmö", datetime.date(1972, 4, 18), True, 1999.99, ""),
    (8, "Hugo Peña", "Sevilla", datetime.date(2001, 9, 21), False, 42.00, "New in 2024."),
    (9, "Inès Faure", "Lyon", datetime.date(1964, 2, 29), True, 733.10, ""),
    (10, "Jörg Weiß", "Köln", datetime.date(1979, 10, 5), True, 120.00, "Wants the report in PDF."),
    (11, "Katrín Jónsdóttir", "Reykjavík", datetime.date(1993, 5, 16), False, 560.40, ""),
    (12, "Luís Conceição", "Porto", datetime.date(1988, 8, 8), True, 2875.00, "Pays in advance."),
]

FIELDS = [  # name, type, length, decimals
    ("ID1", b"N", 4, 0),
    ("NAME", b"C", 24, 0),
    ("CITY", b"C", 16, 0),
    ("BORN", b"D", 8, 0),
    ("ACTIVE", b"L", 1, 0),
    ("AMOUNT", b"N", 10, 2),
    ("NOTES", b"M", 10, 0),
]


def write_dbf(folder):
    """dBASE III with a .DBT memo file; language driver 0x03 (Windows ANSI, code page 1252)."""
    memo_blocks = [b""]  # block 0 is the header
    memo_refs = []
    for rec in RECORDS:
        text = rec[6]
        if not text:
            memo_refs.append(b" " * 10)
            continue
        data = text.replace("\n", "\r\n").encode("cp1252") + b"\x1a\x1a"
        first = len(memo_blocks)
        while data:
            memo_blocks.append(data[:512].ljust(512, b"\x00"))
            data = data[512:]
        memo_refs.append(str(first).rjust(10).encode("ascii"))
    header_len = 32 + 32 * len(FIELDS) + 1
    record_len = 1 + sum(f[2] for f in FIELDS)
    today = datetime.date.today()
    out = bytearray()
    out += struct.pack("<BBBBIHH20x", 0x83, today.year - 1900, today.month, today.day,
                       len(RECORDS), header_len, record_len)
    out[29] = 0x03
    for name, ftype, length, dec in FIELDS:
        out += struct.pack("<11sc4xBB14x", name.encode("ascii"), ftype, length, dec)
    out += b"\x0d"
    for rec, memo in zip(RECORDS, memo_refs):
        row = bytearray(b" ")
        row += str(rec[0]).rjust(4).encode("ascii")
        row += rec[1].encode("cp1252").ljust(24)
        row += rec[2].encode("cp1252").ljust(16)
        row += rec[3].strftime("%Y%m%d").encode("ascii")
        row += b"T" if rec[4] else b"F"
        row += ("%.2f" % rec[5]).rjust(10).encode("ascii")
        row += memo
        assert len(row) == record_len
        out += row
    out += b"\x1a"
    with open(os.path.join(folder, "test.DBF"), "wb") as f:
        f.write(out)
    memo = bytearray(struct.pack("<I", len(memo_blocks)).ljust(512, b"\x00"))
    for block in memo_blocks[1:]:
        memo += block
    with open(os.path.join(folder, "test.DBT"), "wb") as f:
        f.write(memo)


POOL = ("<DS:Q1>SELECT COUNT(*) AS N, SUM(AMOUNT) AS TOTAL FROM test WHERE ACTIVE = 1</DS>")

DRAWING = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">
<xdr:twoCellAnchor>
<xdr:from><xdr:col>8</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>
<xdr:to><xdr:col>13</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>6</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>
<xdr:sp macro="" textlink="">
<xdr:nvSpPr><xdr:cNvPr id="2" name="DATAPOOL"/><xdr:cNvSpPr txBox="1"/></xdr:nvSpPr>
<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="3000000" cy="900000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr>
<xdr:txBody><a:bodyPr wrap="square"/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US" sz="1100"/><a:t>%s</a:t></a:r></a:p></xdr:txBody>
</xdr:sp>
<xdr:clientData/>
</xdr:twoCellAnchor>
</xdr:wsDr>
"""


def write_template_xlsx(path):
    from openpyxl import Workbook
    from openpyxl.styles import Font

    wb = Workbook()
    ws = wb.active
    ws.title = "Report"
    bold = Font(bold=True)
    ws["A1"] = "Tabulon demo report"
    ws["A1"].font = Font(bold=True, size=14)
    ws["D1"] = "<#s>"
    ws["A2"], ws["B2"] = "Date:", "<#NOWDATE>"
    ws["A3"], ws["B3"] = "Time:", "<#NOWTIME>"
    ws["A4"], ws["B4"] = "Records in T1:", "COUNT(<#T1.*>)"
    ws["C4"], ws["D4"] = "Sum of AMOUNT:", "SUM(<#T1.AMOUNT>)"
    ws["A5"], ws["B5"] = "Query Q1, active:", "<#Q1.N>"
    ws["C5"], ws["D5"] = "their total:", "<#Q1.TOTAL>"
    ws["A6"] = "%IF <#condition1>"
    ws["A7"] = "condition1 is on: this row is kept."
    ws["A8"] = "%ELSE"
    ws["A9"] = "condition1 is off."
    ws["A10"] = "%ENDIF"
    headers = ["ID", "Name", "City", "Born", "Active", "Amount", "Notes"]
    for i, h in enumerate(headers):
        c = ws.cell(row=11, column=1 + i, value=h)
        c.font = bold
    ws["A12"] = "<#table:T1>"
    ws["B12"] = "<#SPLIT>"
    for i, name in enumerate(["ID1", "NAME", "CITY", "BORN", "ACTIVE", "AMOUNT", "NOTES"]):
        ws.cell(row=13, column=1 + i, value=name)
    ws["D13"].number_format = "yyyy-mm-dd"
    ws["F13"].number_format = "#,##0.00"
    ws["E14"], ws["F14"] = "Total", "=SUM(F13:F13)"
    ws["E14"].font = bold
    ws["F14"].number_format = "#,##0.00"
    ws["A16"] = "<#this tag is removed by the tag handler>"
    for col, width in zip("ABCDEFG", (8, 22, 14, 12, 8, 12, 30)):
        ws.column_dimensions[col].width = width
    wb.save(path)

    # openpyxl writes no text boxes: add the DATAPOOL text box as a drawing part.
    tmp = path + ".tmp"
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/xl/drawings/drawing1.xml" '
                                    b'ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/></Types>')
            elif item.filename == "xl/worksheets/sheet1.xml":
                data = data.replace(b"</worksheet>", b'<drawing r:id="rIdPool"/></worksheet>')
                if b'xmlns:r=' not in data:
                    data = data.replace(b"<worksheet ", b'<worksheet xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ', 1)
            dst.writestr(item, data)
        dst.writestr("xl/worksheets/_rels/sheet1.xml.rels",
                     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                     '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                     '<Relationship Id="rIdPool" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing" Target="../drawings/drawing1.xml"/>'
                     '</Relationships>')
        dst.writestr("xl/drawings/drawing1.xml", DRAWING % POOL.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))
    os.replace(tmp, path)


def convert_to_xls(xlsx, outdir):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        sys.exit("make_test_files: LibreOffice (soffice) is needed to write test.xls")
    with tempfile.TemporaryDirectory() as profile, tempfile.TemporaryDirectory() as work:
        subprocess.run([soffice, "-env:UserInstallation=file://" + profile, "--headless",
                        "--convert-to", "xls:MS Excel 97", "--outdir", work, xlsx],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        produced = os.path.join(work, os.path.splitext(os.path.basename(xlsx))[0] + ".xls")
        shutil.move(produced, os.path.join(outdir, "test.xls"))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    write_dbf(outdir)
    xlsx = os.path.join(outdir, "test.xlsx")
    write_template_xlsx(xlsx)
    if "--xlsx-only" not in sys.argv:
        convert_to_xls(xlsx, outdir)
        os.remove(xlsx)


if __name__ == "__main__":
    main()
