"""A user's data for the lab: FILE[:COLUMN] read once and written in the
binary form the lab programs map (lab/data.hpp), a block at a time, so that
the runner's memory does not grow with the data.

Formats, by the file's name (a .gz after it is decompressed on the way):
raw little-endian numbers (.u32, .u64, .i64, .f64, or any name with
--data-type), a CSV column (.csv; by header name or number from 1, the
header optional) and text, one key a line (anything else). Numbers become
uint32, uint64 or int64 when every one is a whole number in range, in that
order of preference, and double otherwise; lines become strings.
"""

import array
import csv
import gzip
import hashlib
import io
import math
import os
import re
import struct
import sys
from dataclasses import dataclass
from typing import Iterator, Optional

# The raw types --data-type names, with the element type, array typecode
# and width of each.
RAW_TYPES = {
    "u32": ("uint32", "I", 4),
    "u64": ("uint64", "Q", 8),
    "i64": ("int64", "q", 8),
    "f64": ("double", "d", 8),
}
# The element types numbers can become, with their array typecodes.
_TYPECODES = {"uint32": "I", "uint64": "Q", "int64": "q", "double": "d"}
# Keys written at a time.
_BLOCK = 1 << 16
# A whole number as a CSV writes one; anything else float() takes is a
# double.
_INTEGER = re.compile(r"^[+-]?[0-9]+$")


class DataError(Exception):
    """Why a data set cannot be used, in one line naming the file and, where
    there is one, the line and the value."""


@dataclass(frozen=True)
class DataSpec:
    path: str
    column: Optional[str] = None  # a CSV column, by name or number from 1

    @property
    def name(self) -> str:
        """The pattern's name: data:FILE[:COLUMN], the file without its
        folder."""
        base = os.path.basename(self.path)
        return "data:%s%s" % (base, "" if self.column is None else ":" + self.column)


@dataclass(frozen=True)
class DataSet:
    spec: DataSpec
    element_type: str
    path: str  # the file in the lab's binary form
    length: int  # keys

    def program_argument(self) -> str:
        """What --data says to a lab program."""
        return "%s:%s:%s" % (self.element_type, self.path, self.spec.name)


def parse_spec(text: str) -> DataSpec:
    """FILE or FILE:COLUMN; a FILE that exists as given wins, so that a name
    with a colon in it still works."""
    if os.path.exists(text) or ":" not in text:
        return DataSpec(text)
    path, column = text.rsplit(":", 1)
    return DataSpec(path, column or None)


def _compressed(path: str) -> bool:
    return path.endswith(".gz")


def _plain_name(path: str) -> str:
    return path[: -len(".gz")] if _compressed(path) else path


def _open(path: str, mode: str = "rb"):
    try:
        return gzip.open(path, mode) if _compressed(path) else open(path, mode)
    except OSError as error:
        raise DataError("%s: %s" % (path, error.strerror or error)) from None


def expanded_size(path: str) -> int:
    """The bytes of the file, decompressed: what a gzip file records of its
    length (modulo 2^32, as gzip keeps it) or, for a larger one, its size
    on disk, the least it can hold."""
    try:
        size = os.path.getsize(path)
        if not _compressed(path) or size < 4:
            return size
        with open(path, "rb") as packed:
            packed.seek(-4, os.SEEK_END)
            recorded = struct.unpack("<I", packed.read(4))[0]
        return max(size, recorded)
    except OSError as error:
        raise DataError("%s: %s" % (path, error.strerror or error)) from None


def available_memory() -> Optional[int]:
    """What the kernel says could be had without swapping, in bytes."""
    try:
        with open("/proc/meminfo", encoding="ascii") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def check_fits(path: str, memory: Optional[int]) -> None:
    """Refuses a file that would not fit in memory, before reading any of
    it: the lab maps the data and makes a batch of elements from it."""
    size = expanded_size(path)
    if memory is not None and size > memory:
        raise DataError(
            "%s: %d bytes, more than the %d bytes of memory available" % (path, size, memory)
        )


def _raw_type(spec: DataSpec, data_type: Optional[str]) -> Optional[str]:
    if data_type is not None:
        return data_type
    extension = os.path.splitext(_plain_name(spec.path))[1].lstrip(".")
    return extension if extension in RAW_TYPES else None


def _values(spec: DataSpec) -> Iterator[tuple[int, str]]:
    """(line number, text) of every value of a CSV column, the header left
    out."""
    with _open(spec.path) as raw:
        text = io.TextIOWrapper(raw, encoding="utf-8", errors="replace", newline="")
        reader = csv.reader(text)
        try:
            header = next(reader, None)
        except (csv.Error, OSError, EOFError) as error:
            raise DataError("%s: %s" % (spec.path, error)) from None
        if header is None:
            raise DataError("%s: no values" % spec.path)
        column = spec.column
        if column is None:
            if len(header) != 1:
                raise DataError(
                    "%s: %d columns; name one as %s:COLUMN" % (spec.path, len(header), spec.path)
                )
            index = 0
        elif column.isdigit() and 1 <= int(column) <= len(header):
            index = int(column) - 1
        elif column in header:
            index = header.index(column)
        else:
            raise DataError("%s: no column %s (it has %s)" % (spec.path, column, ", ".join(header)))
        first = header[index].strip() if index < len(header) else ""
        if _number(first) is not None:
            yield 1, first
        try:
            for row in reader:
                if not row:
                    continue
                if index >= len(row):
                    raise DataError(
                        "%s:%d: no column %s in %r"
                        % (spec.path, reader.line_num, column, ",".join(row))
                    )
                yield reader.line_num, row[index].strip()
        except (csv.Error, OSError, EOFError) as error:
            raise DataError("%s: %s" % (spec.path, error)) from None


def _number(text: str):
    """The text as an int or a finite float, or None."""
    if _INTEGER.match(text):
        return int(text)
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def _column_type(spec: DataSpec) -> tuple[str, int]:
    """The element type that holds every value of the column, and how many
    there are; raises DataError at the first value that is not a number."""
    count, floating, low, high = 0, False, 0, 0
    for line, text in _values(spec):
        value = _number(text)
        if value is None:
            raise DataError("%s:%d: %r is not a number" % (spec.path, line, text))
        count += 1
        if isinstance(value, float):
            floating = True
        else:
            low, high = min(low, value), max(high, value)
    if count == 0:
        raise DataError("%s: no values" % spec.path)
    if floating or low < -(1 << 63) or high >= (1 << 64) or (low < 0 and high >= (1 << 63)):
        return "double", count
    if low < 0:
        return "int64", count
    return ("uint32" if high < (1 << 32) else "uint64"), count


def _write_column(spec: DataSpec, element_type: str, target) -> None:
    block = array.array(_TYPECODES[element_type])
    convert = float if element_type == "double" else int
    for _, text in _values(spec):
        block.append(convert(_number(text)))
        if len(block) == _BLOCK:
            target.write(block.tobytes() if sys.byteorder == "little" else _swapped(block))
            del block[:]
    target.write(block.tobytes() if sys.byteorder == "little" else _swapped(block))


def _swapped(block: array.array) -> bytes:
    other = array.array(block.typecode, block)
    other.byteswap()
    return other.tobytes()


def _write_lines(spec: DataSpec, target) -> int:
    """Copies the lines, each ended by a newline alone; returns how many."""
    lines = 0
    with _open(spec.path) as source:
        try:
            for line in source:
                target.write(line.rstrip(b"\r\n") + b"\n")
                lines += 1
        except (OSError, EOFError) as error:
            raise DataError("%s: %s" % (spec.path, error)) from None
    if lines == 0:
        raise DataError("%s: no lines" % spec.path)
    return lines


def _copy_raw(spec: DataSpec, width: int, target) -> int:
    """Copies raw numbers a block at a time; returns the bytes."""
    size = 0
    with _open(spec.path) as source:
        try:
            while True:
                chunk = source.read(_BLOCK * width)
                if not chunk:
                    break
                target.write(chunk)
                size += len(chunk)
        except (OSError, EOFError) as error:
            raise DataError("%s: %s" % (spec.path, error)) from None
    return size


def _cache_path(folder: str, spec: DataSpec, data_type: Optional[str]) -> str:
    status = os.stat(spec.path)
    digest = hashlib.sha256(
        (
            "%s\0%s\0%s\0%d\0%d"
            % (
                os.path.abspath(spec.path),
                spec.column,
                data_type,
                status.st_size,
                status.st_mtime_ns,
            )
        ).encode()
    ).hexdigest()[:20]
    return os.path.join(folder, digest)


def prepare(
    spec: DataSpec, folder: str, data_type: Optional[str] = None, memory: Optional[int] = None
) -> DataSet:
    """The data set of spec in the lab's binary form: the file itself when it
    is already that, or else one written once into folder. Raises
    DataError."""
    if not os.path.isfile(spec.path):
        raise DataError("%s: no such file" % spec.path)
    check_fits(spec.path, memory)
    raw = _raw_type(spec, data_type)
    if raw is not None and raw not in RAW_TYPES:
        raise DataError("%s: no raw type %s (%s)" % (spec.path, raw, ", ".join(RAW_TYPES)))
    if raw is not None and spec.column is not None:
        raise DataError("%s: raw numbers have no column %s" % (spec.path, spec.column))
    if raw is not None:
        element_type, _, width = RAW_TYPES[raw]
        if not _compressed(spec.path):
            size = os.path.getsize(spec.path)
            if size % width or size == 0:
                raise DataError(
                    "%s: %d bytes are not a whole number of %s keys" % (spec.path, size, raw)
                )
            return DataSet(spec, element_type, os.path.abspath(spec.path), size // width)
    is_csv = raw is None and _plain_name(spec.path).endswith(".csv")
    if raw is None and not is_csv and spec.column is not None:
        raise DataError("%s: lines have no column %s" % (spec.path, spec.column))
    os.makedirs(folder, exist_ok=True)
    target_path = _cache_path(folder, spec, data_type)
    partial = target_path + ".partial"
    try:
        with open(partial, "wb") as target:
            element_type, length = _write(spec, raw, is_csv, target)
    except BaseException:
        os.unlink(partial)
        raise
    os.replace(partial, target_path)
    return DataSet(spec, element_type, target_path, length)


def _write(spec: DataSpec, raw: Optional[str], is_csv: bool, target) -> tuple[str, int]:
    """Writes the data set in the lab's form; returns its element type and
    length."""
    if raw is not None:
        element_type, _, width = RAW_TYPES[raw]
        size = _copy_raw(spec, width, target)
        if size % width or size == 0:
            raise DataError(
                "%s: %d bytes are not a whole number of %s keys" % (spec.path, size, raw)
            )
        return element_type, size // width
    if is_csv:
        element_type, length = _column_type(spec)
        _write_column(spec, element_type, target)
        return element_type, length
    return "string", _write_lines(spec, target)


def default_sizes(lengths: list[int]) -> list[int]:
    """Powers of ten from 10 up to each data set's length, and the lengths."""
    sizes = set(lengths)
    for length in lengths:
        power = 10
        while power <= length:
            sizes.add(power)
            power *= 10
    return sorted(sizes)
