"""Datasets from Python data: the kinds of a DataFrame's columns as the report shows
them, lists of dicts and of tuples, CSV files, and to_bytes."""
import datetime
import os

import pytest

from conftest import check_invoice, invoice_lines, make_template, read_cells

import tabulon

pd = pytest.importorskip("pandas")
np = pytest.importorskip("numpy")

KINDS = {"A1": "<#table:D>", "A2": "TEXT", "B2": "NUM", "C2": "INT", "D2": "FLAG",
         "E2": "WHEN", "F2": "DAY", "G2": "NOTHING", "H2": "SMALL"}


def test_dataframe_kinds(tmp_path):
    template = make_template(tmp_path / "kinds.xlsx", KINDS)
    frame = pd.DataFrame({
        "TEXT": ["=1+2", "plain", None],
        "NUM": [1.25, np.nan, 3.5],
        "INT": np.array([7, -8, 2**40], dtype="int64"),
        "FLAG": [True, False, True],
        "WHEN": pd.to_datetime(["2024-03-15 13:45:00", None, "1999-12-31"]),
        "DAY": [datetime.date(2024, 1, 31), None, datetime.date(2000, 2, 29)],
        "NOTHING": [None, None, None],
        "SMALL": np.array([1, 2, 3], dtype="int8"),
    })
    out = tmp_path / "kinds-report.xlsx"
    warnings = tabulon.fill(template, out, datasets={"D": frame})
    assert warnings == []
    cells = read_cells(str(out))
    # The tag row goes; the records fill rows 1 to 3. A text that looks like a formula
    # stays a text.
    assert cells["A1"].value == "=1+2" and cells["A1"].data_type == "s"
    assert cells["A2"].value == "plain"
    assert "A3" not in cells  # None
    assert cells["B1"].value == 1.25
    assert "B2" not in cells  # NaN gives an empty cell
    assert [cells["C%d" % r].value for r in (1, 2, 3)] == [7, -8, 2**40]
    assert [cells["D%d" % r].value for r in (1, 2, 3)] == ["True", "False", "True"]
    assert cells["E1"].is_date and cells["E1"].value == datetime.datetime(2024, 3, 15, 13, 45)
    assert "E2" not in cells  # NaT
    assert cells["F1"].is_date and cells["F1"].value == datetime.datetime(2024, 1, 31)
    assert cells["F3"].value == datetime.datetime(2000, 2, 29)
    assert "F2" not in cells
    assert not any(k.startswith("G") for k in cells)
    assert [cells["H%d" % r].value for r in (1, 2, 3)] == [1, 2, 3]


def test_object_columns_of_mixed_values(tmp_path):
    template = make_template(tmp_path / "mixed.xlsx", {"A1": "<#table:D>", "A2": "A", "B2": "B",
                                                       "C2": "C"})
    frame = pd.DataFrame({
        "A": pd.array([1, None, 3], dtype="Int64"),   # nullable integers
        "B": [1, 2.5, None],                          # ints among floats: floats
        "C": [1, "two", 3.0],                         # mixed: texts as str() writes them
    })
    report = tabulon.Report(template).dataset("D", frame)
    cells = read_cells(report.to_bytes())
    assert (cells["A1"].value, "A2" in cells, cells["A3"].value) == (1, False, 3)
    assert (cells["B1"].value, cells["B2"].value, "B3" in cells) == (1, 2.5, False)
    assert [cells["C%d" % r].value for r in (1, 2, 3)] == ["1", "two", "3.0"]


def test_lists_of_dicts_and_tuples_and_csv_files(tmp_path, invoice):
    records = [dict(zip(("ITEM", "QTY", "PRICE"), row)) for row in invoice_lines(0)[1:]]
    csv = tmp_path / "lines.csv"
    csv.write_text("\n".join(",".join(map(str, row)) for row in invoice_lines(0)) + "\n")
    sources = [
        invoice_lines(0),
        records,
        str(csv),
        csv,  # any path-like
    ]
    for data in sources:
        report = tabulon.Report(invoice)
        report.set("NO", 1000).set("CUSTOMER", "Customer 0").dataset("LINES", data)
        check_invoice(report.to_bytes(), 0)
    report = tabulon.Report(invoice).set("NO", 1000).set("CUSTOMER", "Customer 0")
    report.dataset("LINES", invoice_lines(0)[1:], columns=["ITEM", "QTY", "PRICE"])
    check_invoice(report.to_bytes(), 0)


def test_to_bytes_is_the_saved_file(tmp_path, invoice):
    report = tabulon.Report(invoice).set("NO", 1000).set("CUSTOMER", "Customer 0")
    report.dataset("LINES", pd.DataFrame(invoice_lines(0)[1:], columns=["ITEM", "QTY", "PRICE"]))
    data = report.to_bytes()
    assert data[:2] == b"PK"
    check_invoice(data, 0)
    out = tmp_path / "saved.xlsx"
    report.save(out)
    check_invoice(str(out), 0)
    assert report.to_bytes("xlsm")[:2] == b"PK"
    assert report.warnings == []


def test_values_and_warnings(tmp_path):
    template = make_template(tmp_path / "v.xlsx", {
        "A1": "<#NAME>", "A2": "%IF <#VIP>", "A3": "valued", "A4": "%ELSE", "A5": "not yet",
        "A6": "%ENDIF",
        "A7": "<#DAY>", "A8": "<#MISSING>"})
    report = tabulon.Report(template)
    report.set("name", "Smith").set("VIP", True).set("DAY", datetime.date(2024, 3, 15))
    report.set("NAME", "Jones").set("UNUSED", 1)
    warnings = report.fill()
    assert warnings == ["the custom value UNUSED matches no tag", "tag left: Sheet1!A4 <#MISSING>"]
    assert report.warnings == warnings
    cells = read_cells(report.to_bytes())
    assert cells["A1"].value == "Jones"
    assert cells["A2"].value == "valued"
    assert cells["A3"].value == datetime.datetime(2024, 3, 15)

    removed = tabulon.Report(template, unresolved="remove").set("NAME", "x").set("VIP", False)
    assert removed.fill() == []
    cells = read_cells(removed.to_bytes())
    assert cells["A2"].value == "not yet"
    assert "A4" not in cells  # DAY and MISSING emptied


def test_formats_through_libreoffice(tmp_path, invoice):
    import shutil

    if shutil.which("soffice") is None and not os.environ.get("TABULON_SOFFICE"):
        pytest.skip("LibreOffice (soffice) is not installed")
    report = tabulon.Report(invoice).set("NO", 1000).set("CUSTOMER", "Customer 0")
    report.dataset("LINES", invoice_lines(0))
    assert report.to_bytes("pdf")[:5] == b"%PDF-"
    report.save(tmp_path / "invoice.ods")
    with open(tmp_path / "invoice.ods", "rb") as f:
        assert f.read(2) == b"PK"
