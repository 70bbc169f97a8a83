"""Tabulon: fill spreadsheet templates with Python data.

A template is a workbook whose cells hold tags (``<#NAME>`` custom values,
``<#ORDERS.TOTAL>`` fields, ``<#table:ORDERS>`` tables, ``%IF`` blocks, ...).
Tabulon fills it and writes .xlsx or .xlsm itself, and PDF, .ods or .xls through
LibreOffice where it is installed::

    import pandas as pd, tabulon
    orders = pd.read_csv("orders.csv")
    tabulon.fill("invoice.xlsx", "out.xlsx", values={"CUSTOMER": "Smith"},
                 datasets={"ORDERS": orders})

Every fill runs with the GIL released, so reports filled in threads run at once;
a Report is used by one thread at a time (calls from others wait).
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Mapping, Optional, Sequence, Union

from ._tabulon import (  # noqa: F401
    DatasetError,
    Error,
    OutputError,
    QueryError,
    Report as _Report,
    TemplateError,
    __version__,
)

for _error in (Error, TemplateError, DatasetError, QueryError, OutputError):
    _error.__module__ = __name__
del _error

__all__ = [
    "Report",
    "fill",
    "Error",
    "TemplateError",
    "DatasetError",
    "QueryError",
    "OutputError",
    "__version__",
]


class Report(_Report):
    """One report: a template, its custom values, datasets and database.

    ``Report(template, *, unresolved="keep", strict=False)``

    - ``unresolved``: what becomes of tags that no step resolved: ``"keep"`` leaves
      them and warns, ``"remove"`` empties them, ``"error"`` fails the fill
      (TemplateError).
    - ``strict``: every warning fails the fill (TemplateError) instead.

    ``set``, ``dataset`` and ``db`` return the report, so calls chain::

        r = tabulon.Report("invoice.xlsx").set("CUSTOMER", "Smith").dataset("ORDERS", df)
        r.save("out.pdf")

    ``fill()`` fills the template (``save`` and ``to_bytes`` fill first when it was
    not done) and returns the warnings; the filled workbook stays open for any
    number of saves until ``close()`` or the end of the object.
    """

    def set(self, name: str, value: Any) -> "Report":
        """Sets the custom value NAME (the tag ``<#NAME>``): texts as they are,
        True/False as 1/0, dates in the locale's format, None as an empty text,
        anything else as ``str()`` writes it. The later of two values of a name
        (any case) wins."""
        return super().set(name, value)

    def dataset(self, name: str, data: Any, *, columns: Optional[Sequence[str]] = None) -> "Report":
        """Adds the dataset NAME (tags ``<#NAME.FIELD>``, ``<#table:NAME>``), from:

        - a pandas DataFrame: int columns are integers, float floats, bool Booleans,
          datetime64 date-times, object columns of dates dates, of str texts, of bytes
          blobs (pictures where they hold one); NaN, NaT, None and NA are nulls. The
          index is not a column (``df.reset_index()`` makes it one). Numeric columns are
          read from their numpy buffers while the report fills: do not change the
          frame before the fill is done.
        - a list of dicts (the keys name the fields), or a list of tuples whose first
          tuple is the header (or ``columns=`` names the fields);
        - the path of a .csv or .json file, read as ``tabulon fill --dataset`` reads it.

        Raises DatasetError for data that does not read."""
        return super().dataset(name, data, columns=list(columns) if columns is not None else None)

    def db(self, source: Union[str, os.PathLike], *, timeout: float = 60.0,
           allow_writes: bool = False) -> "Report":
        """Runs the template's DATAPOOL queries on SOURCE: a SQLite file, a folder of
        .DBF tables or a ``postgresql://`` URL, read-only (``allow_writes`` lifts that)
        and each statement stopped after ``timeout`` seconds (0: no limit). A query
        that fails raises QueryError."""
        return super().db(source, timeout=timeout, allow_writes=allow_writes)

    def fill(self) -> list:
        """Fills the template; returns the warnings (also in ``warnings``)."""
        return super().fill()

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Writes the report in the format the extension names (.xlsx, .xlsm, .pdf,
        .ods, .xls). The file is written whole or not at all (OutputError)."""
        super().save(path)

    def to_bytes(self, format: str = "xlsx") -> bytes:
        """The report as a file of FORMAT (xlsx, xlsm, pdf, ods, xls), in memory."""
        return super().to_bytes(format)

    def close(self) -> None:
        """Lets go of the filled workbook."""
        super().close()

    def __enter__(self) -> "Report":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def fill(
    template: Union[str, os.PathLike],
    output: Union[str, os.PathLike],
    values: Optional[Mapping[str, Any]] = None,
    datasets: Optional[Mapping[str, Any]] = None,
    db: Optional[Union[str, os.PathLike]] = None,
    unresolved: str = "keep",
    strict: bool = False,
) -> list:
    """Fills TEMPLATE and writes OUTPUT in the format its extension names, as
    ``tabulon fill`` does; returns the warnings (custom values that match no tag,
    tags left, what the spreadsheet did not read). ``values`` maps names to custom
    values, ``datasets`` names to data (see ``Report.dataset``), ``db`` is the
    database of the template's queries (see ``Report.db``)."""
    report = Report(template, unresolved=unresolved, strict=strict)
    try:
        for name, value in (values or {}).items():
            report.set(name, value)
        for name, data in (datasets or {}).items():
            report.dataset(name, data)
        if db is not None:
            report.db(db)
        # save fills the report once it has checked the output.
        report.save(output)
        return report.warnings
    finally:
        report.close()
