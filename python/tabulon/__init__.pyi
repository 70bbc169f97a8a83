import os
from typing import Any, Mapping, Optional, Sequence, Union

__version__: str

_Path = Union[str, os.PathLike[str]]

class Error(Exception):
    """Every failure of a report; str() is the engine's message."""

class TemplateError(Error):
    """The template could not be read or filled (also tags left with unresolved="error",
    and warnings with strict=True)."""

class DatasetError(Error):
    """A dataset could not be read or converted."""

class QueryError(Error):
    """The database could not be opened, or a query of the template failed."""

class OutputError(Error):
    """The report could not be written."""

class Report:
    def __init__(self, template: _Path, *, unresolved: str = "keep", strict: bool = False) -> None: ...
    def set(self, name: str, value: Any) -> Report: ...
    def dataset(self, name: str, data: Any, *, columns: Optional[Sequence[str]] = None) -> Report: ...
    def db(self, source: _Path, *, timeout: float = 60.0, allow_writes: bool = False) -> Report: ...
    def fill(self) -> list[str]: ...
    def save(self, path: _Path) -> None: ...
    def to_bytes(self, format: str = "xlsx") -> bytes: ...
    def close(self) -> None: ...
    @property
    def warnings(self) -> list[str]: ...
    @property
    def template(self) -> str: ...
    def __enter__(self) -> Report: ...
    def __exit__(self, *exc: Any) -> None: ...

def fill(
    template: _Path,
    output: _Path,
    values: Optional[Mapping[str, Any]] = None,
    datasets: Optional[Mapping[str, Any]] = None,
    db: Optional[_Path] = None,
    unresolved: str = "keep",
    strict: bool = False,
) -> list[str]: ...
