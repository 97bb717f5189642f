"""How the runner writes numbers, for people and for files, and reads back
those it wrote."""

from typing import Any, Optional

# What stands for a figure that was not measured, as in the reports.
MISSING = "---"


def fixed(value: Optional[float], digits: int = 3) -> str:
    """Microseconds per sort and ratios as the reports print them: a fixed
    number of decimals."""
    return MISSING if value is None else "%.*f" % (digits, value)


def significant(value: Optional[float]) -> str:
    """A figure of any size in four digits: significant digits below
    10,000, the whole number with thousands separators from there on,
    never an exponent."""
    if value is None:
        return MISSING
    return "{:,.0f}".format(value) if value >= 1e4 else "%.4g" % value


def count(value: int) -> str:
    """An element count with thousands separators: 1,000,000."""
    return "{:,}".format(value)


def stored(value: Optional[float], digits: int = 4) -> str:
    """A figure in a results file: rounded, as Python writes a float, so
    that reading it gives the same float; empty when not measured."""
    return "" if value is None else repr(round(value, digits))


def parse(value: Any) -> Optional[float]:
    """A figure read back from a results file: None where it is empty or
    missing."""
    if value is None or value == "":
        return None
    return float(value)
