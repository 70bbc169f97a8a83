"""Failures raise tabulon.Error subclasses carrying the engine's message; nothing is
written for a report that failed."""
import os
import sqlite3

import pytest

from conftest import make_template

import tabulon


def test_classes():
    for cls in (tabulon.TemplateError, tabulon.DatasetError, tabulon.QueryError,
                tabulon.OutputError):
        assert issubclass(cls, tabulon.Error) and issubclass(cls, Exception)


def test_template_errors(tmp_path):
    missing = str(tmp_path / "none.xlsx")
    with pytest.raises(tabulon.TemplateError) as e:
        tabulon.fill(missing, tmp_path / "out.xlsx")
    assert str(e.value) == "Template %s not found!" % missing
    template = make_template(tmp_path / "t.xlsx", {"A1": "<#A>", "B1": "<#B>"})
    with pytest.raises(tabulon.TemplateError) as e:
        tabulon.fill(template, tmp_path / "out.xlsx", unresolved="error")
    assert str(e.value) == "2 tags were left unresolved: Sheet1!A1 <#A>, Sheet1!B1 <#B>"
    with pytest.raises(tabulon.TemplateError) as e:
        tabulon.fill(template, tmp_path / "out.xlsx", values={"A": 1}, strict=True)
    assert str(e.value) == "the report has 1 warning (strict): tag left: Sheet1!B1 <#B>"
    assert not os.path.exists(tmp_path / "out.xlsx")
    with pytest.raises(ValueError):
        tabulon.Report(template, unresolved="sometimes")


def test_dataset_errors(tmp_path):
    bad = tmp_path / "bad.csv"
    bad.write_text("ID:integer\nabc\n")
    with pytest.raises(tabulon.DatasetError) as e:
        tabulon.Report("t.xlsx").dataset("d", str(bad))
    assert str(e.value) == "dataset D: %s, line 2, column 1: 'abc' does not read as integer (field ID)" % bad
    with pytest.raises(tabulon.DatasetError) as e:
        tabulon.Report("t.xlsx").dataset("d", [("A", "B"), (1, 2, 3)])
    assert str(e.value) == "dataset D: record 1 has 3 values, the header 2"
    with pytest.raises(tabulon.DatasetError) as e:
        tabulon.Report("t.xlsx").dataset("d", [("A", "A"), (1, 2)])
    assert str(e.value) == "dataset D: Duplicate field name 'A'"
    with pytest.raises(TypeError):
        tabulon.Report("t.xlsx").dataset("d", 42)


def test_output_errors(tmp_path):
    template = make_template(tmp_path / "t.xlsx", {"A1": "x"})
    with pytest.raises(tabulon.OutputError) as e:
        tabulon.fill(template, tmp_path / "out.txt")
    assert str(e.value) == ("cannot write %s: the format txt is not one tabulon writes; "
                            "tabulon writes xlsx, xlsm, pdf, ods, xls" % (tmp_path / "out.txt"))
    with pytest.raises(tabulon.OutputError) as e:
        tabulon.fill(template, tmp_path)
    assert str(e.value) == "Cannot write %s: it is a folder" % tmp_path
    with pytest.raises(tabulon.OutputError) as e:
        tabulon.fill(template, template)
    assert str(e.value) == "Cannot write %s: it is the template %s itself" % (template, template)
    with pytest.raises(tabulon.OutputError):
        tabulon.Report(template).to_bytes("docx")
    assert sorted(os.listdir(tmp_path)) == ["t.xlsx"]


def test_query_errors_and_results(tmp_path):
    template = make_template(
        tmp_path / "q.xlsx", {"A1": "<#table:Q1>", "A2": "NAME"},
        boxes=[("DATAPOOL", "<DS:Q1>SELECT name AS NAME FROM people ORDER BY name</DS>")])
    with pytest.raises(tabulon.QueryError) as e:
        tabulon.fill(template, tmp_path / "out.xlsx", db=str(tmp_path / "none.sqlite"))
    assert str(e.value) == ("db: %s is neither a file, a folder nor a postgresql:// URL"
                            % (tmp_path / "none.sqlite"))
    db = tmp_path / "shop.sqlite"
    with sqlite3.connect(db) as c:
        c.execute("CREATE TABLE other (x)")
    with pytest.raises(tabulon.QueryError) as e:
        tabulon.fill(template, tmp_path / "out.xlsx", db=db)
    assert str(e.value).startswith("the query block Q1 failed: ")
    with sqlite3.connect(db) as c:
        c.execute("CREATE TABLE people (name)")
        c.executemany("INSERT INTO people VALUES (?)", [("Ada",), ("Bob",)])
    from conftest import read_cells

    report = tabulon.Report(template).db(db)
    cells = read_cells(report.to_bytes())
    assert (cells["A1"].value, cells["A2"].value) == ("Ada", "Bob")


def test_template_warnings_reach_fill(tmp_path):
    # What the engine notices while it fills comes back from fill, as the command prints it.
    template = make_template(tmp_path / "w.xlsx", {
        "A1": "<#table:ORDERS>", "A2": "NO", "B2": "AMOUNTT", "C2": "*=A2*2",
        "A4": "%IF <#FLAG>", "A5": "then", "A6": "%ELSE", "A7": "%ENDIF"})
    csv = tmp_path / "orders.csv"
    csv.write_text('NO,AMOUNT\n1,10.5\n2,"1.234,50"\n')
    report = tabulon.Report(str(template))
    report.dataset("ORDERS", str(csv))
    warnings = report.fill()
    assert warnings == [
        str(csv) + ", line 3: the field AMOUNT is read as text from '1.234,50' on (the values before "
        "read as float)",
        'Sheet1!A4: the %IF shows no number ("<#FLAG>"), so its else rows are kept',
        "Sheet1!B2: AMOUNTT is no field of the table's dataset (closest: AMOUNT); it is copied "
        "down as text",
        "Sheet1!C2: the formula *=A2*2 refers to its own row 2; the tag row above goes first, so "
        "each record reads row 2 of the report, the next record (refer to row 1)",
    ], warnings
    with pytest.raises(tabulon.TemplateError, match=r"\(strict\)"):
        tabulon.Report(str(template), strict=True).dataset("ORDERS", str(csv)).fill()
