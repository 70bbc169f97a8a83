"""Fills TEMPLATE into OUTPUT from a DataFrame of ROWS rows and eight columns, the same
values the benchmark writes as CSV for the command line; prints the seconds of the fill
(the frame is made before the clock starts: a host has its data already).

    fill_dataframe.py TEMPLATE OUTPUT ROWS
"""
import sys
import time

import numpy as np
import pandas as pd

import tabulon


def frame(rows):
    i = np.arange(rows, dtype=np.int64)
    return pd.DataFrame({
        "NO": i + 1,
        "CUSTOMER": pd.Series(np.char.add("customer ", (i % 1000).astype(str)), dtype=object),
        "AMOUNT": (i % 10000) * 0.25,
        "QTY": (i % 17).astype(np.int64),
        "DAY": np.datetime64("2024-01-01") + (i % 365).astype("timedelta64[D]"),
        "PAID": (i % 2) == 1,
        "CITY": pd.Series(np.char.add("city ", (i % 50).astype(str)), dtype=object),
        "NOTE": pd.Series(np.char.add("note ", (i % 7).astype(str)), dtype=object),
    })


def main():
    template, output, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = frame(rows)
    start = time.perf_counter()
    tabulon.fill(template, output, datasets={"D": data})
    print("%.3f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
