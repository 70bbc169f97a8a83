"""Reports filled in Python threads at once: each is the report one thread alone makes."""
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import check_invoice, invoice_lines

import tabulon

pd = pytest.importorskip("pandas")


def fill_customer(template, customer, lines=400):
    frame = pd.DataFrame(invoice_lines(customer, lines)[1:], columns=["ITEM", "QTY", "PRICE"])
    report = tabulon.Report(template, strict=True)
    report.set("NO", 1000 + customer).set("CUSTOMER", "Customer %d" % customer)
    report.dataset("LINES", frame)
    return report.to_bytes()


def test_eight_threads_give_the_reports_of_one(invoice):
    customers = range(16)
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(lambda c: fill_customer(invoice, c), customers))
    for customer, data in zip(customers, together):
        check_invoice(data, customer, 400)


def test_one_report_used_from_threads_runs_one_call_at_a_time(invoice, tmp_path):
    report = tabulon.Report(invoice).set("NO", 1000).set("CUSTOMER", "Customer 0")
    report.dataset("LINES", invoice_lines(0))
    with ThreadPoolExecutor(max_workers=4) as pool:
        outputs = list(pool.map(lambda i: report.save(tmp_path / ("r%d.xlsx" % i)) or i, range(8)))
    for i in outputs:
        check_invoice(str(tmp_path / ("r%d.xlsx" % i)), 0)
