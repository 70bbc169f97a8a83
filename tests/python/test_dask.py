"""One report per customer on dask.distributed: a LocalCluster of four worker processes
fills 40 invoices with Client.map, and each invoice holds its own customer's lines."""
import os

import pytest

from conftest import check_invoice, invoice_lines

pd = pytest.importorskip("pandas")
distributed = pytest.importorskip("distributed")


def fill_invoice(customer, template, folder):
    # Runs in a worker process: it imports the module itself.
    import pandas
    import tabulon

    lines = pandas.DataFrame(invoice_lines(customer, 20)[1:], columns=["ITEM", "QTY", "PRICE"])
    output = os.path.join(folder, "invoice-%02d.xlsx" % customer)
    warnings = tabulon.fill(template, output,
                            values={"NO": 1000 + customer, "CUSTOMER": "Customer %d" % customer},
                            datasets={"LINES": lines}, strict=True)
    return output, warnings, os.getpid()


def test_forty_invoices_on_four_worker_processes(invoice, tmp_path):
    with distributed.LocalCluster(n_workers=4, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        futures = client.map(fill_invoice, range(40), template=invoice, folder=str(tmp_path))
        results = client.gather(futures)
    assert len({pid for _, _, pid in results}) > 1
    for customer, (output, warnings, _) in enumerate(results):
        assert warnings == []
        check_invoice(output, customer, 20)
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["invoice.xlsx"] + ["invoice-%02d.xlsx" % c for c in range(40)])
