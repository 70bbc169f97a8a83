"""Shared fixtures of the Python module's tests: templates made with openpyxl (an
independent writer) and reports read back with it."""
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

# ctest names the build's package folder; without it the installed module is tested. The
# processes the tests start (dask's workers) find the module and these helpers the same
# way.
_paths = [p for p in (os.environ.get("TABULON_PYTHON_DIR"), HERE) if p]
sys.path[:0] = [p for p in _paths if p not in sys.path]
os.environ["PYTHONPATH"] = os.pathsep.join(_paths + [p for p in os.environ.get(
    "PYTHONPATH", "").split(os.pathsep) if p])
FIXTURES = os.path.join(HERE, "..", "fixtures", "report")

openpyxl = pytest.importorskip("openpyxl")
tabulon = pytest.importorskip("tabulon")


def make_template(path, cells, boxes=None):
    """A one-sheet template: cells maps A1 names to values; boxes (name, text) pairs
    become text boxes (a DATAPOOL box holds queries)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for ref, value in cells.items():
        ws[ref] = value
    wb.save(path)
    if boxes:
        sys.path.insert(0, FIXTURES)
        from make_fixtures import add_text_boxes

        add_text_boxes(path, {1: boxes})
    return str(path)


def read_cells(source):
    """{A1 name: cell} of the non-empty cells (an empty text counts as empty) of the first
    sheet of a report file or bytes."""
    import io

    if isinstance(source, bytes):
        source = io.BytesIO(source)
    wb = openpyxl.load_workbook(source)
    ws = wb.worksheets[0]
    return {c.coordinate: c for row in ws.iter_rows() for c in row if c.value not in (None, "")}


# An invoice: custom values, a table of the dataset LINES with a formula column, the
# count and a sum of its records.
INVOICE = {
    "A1": "Invoice <#NO> for <#CUSTOMER>",
    "A3": "<#table:LINES>",
    "A4": "ITEM",
    "B4": "QTY",
    "C4": "PRICE",
    "D4": "=B4*C4",
    "A6": "Lines COUNT(<#LINES.*>) total SUM(<#LINES.QTY>)",
}


@pytest.fixture
def invoice(tmp_path):
    return make_template(tmp_path / "invoice.xlsx", INVOICE)


def invoice_lines(customer, n=5):
    return [("ITEM", "QTY", "PRICE")] + [
        ("item %d-%d" % (customer, i), i + customer, 1.5 * i) for i in range(n)
    ]


def check_invoice(path_or_bytes, customer, n=5):
    cells = read_cells(path_or_bytes)
    assert cells["A1"].value == "Invoice %d for Customer %d" % (1000 + customer, customer)
    # The table's tag row goes; its records fill the field row and the rows below.
    for i in range(n):
        row = 3 + i
        assert cells["A%d" % row].value == "item %d-%d" % (customer, i)
        assert cells["B%d" % row].value == i + customer
        assert cells["C%d" % row].value == 1.5 * i
        assert cells["D%d" % row].value == "=B%d*C%d" % (row, row)
    total = sum(i + customer for i in range(n))
    assert cells["A%d" % (3 + n + 1)].value == "Lines %d total %d" % (n, total)
