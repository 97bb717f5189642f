"""Everything the runner's charts share of gnuplot: the interface a chart
implements, the one way text is quoted in a script, the terminals, and
running gnuplot, over a folder of scripts or over one script whose drawing
comes back as text.

A chart of a new kind is one class: a Chart whose script() writes
everything gnuplot needs, data included, so that a script kept beside its
picture redraws it by hand.
"""

import os
import shutil
import subprocess
from abc import ABC, abstractmethod
from dataclasses import dataclass, field
from typing import Optional, Sequence

# What a script draws: a PNG file, an SVG file, or text on standard output.
PNG = "png"
SVG = "svg"
TEXT = "text"

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def terminal(kind: str, size: tuple[int, int], mouse: bool = False) -> str:
    """The terminal setting of a drawing of the size given (pixels, or
    characters for TEXT). An SVG with mouse support only refers to its
    mousing script, without "standalone": the page that shows it supplies
    the handlers it names."""
    if kind == PNG:
        return "pngcairo noenhanced size %d,%d font 'sans,11'" % size
    if kind == SVG:
        return "svg%s noenhanced size %d,%d font 'sans,11'" % (
            (" mouse" if mouse else "",) + tuple(size)
        )
    return "dumb size %d,%d noenhanced" % size


def quote(text: str) -> str:
    """Text as a gnuplot string, in a command or in a data block alike:
    double-quoted, with its backslashes, quotes and line breaks escaped,
    and its backquotes written in octal, since gnuplot runs a backquoted
    text as a shell command even inside double quotes."""
    return '"%s"' % (
        text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("`", "\\140")
    )


def opening(
    kind: str, size: tuple[int, int], output_path: Optional[str], mouse: bool = False
) -> list[str]:
    """The first lines of every script: the encoding, the terminal and the
    output (none for TEXT, which goes to standard output)."""
    return [
        "set encoding utf8",
        "set terminal " + terminal(kind, size, mouse),
        "set output" + (" " + quote(output_path) if output_path is not None else ""),
    ]


def grid_opening(
    output_path: Optional[str],
    kind: str,
    size: tuple[int, int],
    title: str,
    columns: int,
    rows: float,
) -> list[str]:
    """The opening of a grid chart's script: the output, the title, and a
    grid of columns by rows cells, the first row on top. All charts of a run
    are drawn by one gnuplot, one script after the other: each starts from
    the defaults and leaves them."""
    return (
        ["reset"]
        + opening(kind, size, output_path, mouse=kind == SVG)
        + [
            "set title %s" % quote(title),
            "set xrange [-0.5:%r]" % (columns - 0.5),
            "set yrange [%r:-0.5]" % (rows - 0.5),
        ]
    )


def tics(labels: Sequence[str], positions: Optional[Sequence[float]] = None) -> str:
    """Tics with the labels given, at 0, 1, ... or at the positions given."""
    at = positions if positions is not None else range(len(labels))
    return ", ".join("%s %r" % (quote(label), position) for position, label in zip(at, labels))


class Chart(ABC):
    """A chart gnuplot draws from one script."""

    name: str  # the file name without extension
    title: str

    @abstractmethod
    def script(self, output_path: Optional[str], repeated: bool, kind: str) -> str:
        """The whole gnuplot script that draws the chart into output_path
        as kind (PNG or SVG; TEXT to standard output), with the spread of
        the runs where they were repeated."""


@dataclass
class ChartResult:
    files: list[str] = field(default_factory=list)
    errors: list[str] = field(default_factory=list)
    warnings: list[str] = field(default_factory=list)


def has_japanese_font() -> bool:
    """Whether fontconfig knows a font with kana and kanji; without one the
    labels' Japanese characters come out as boxes."""
    try:
        result = subprocess.run(
            ["fc-list", ":lang=ja", "family"], capture_output=True, text=True, timeout=30
        )
    except (OSError, subprocess.SubprocessError):
        return True  # cannot tell; do not warn
    return result.returncode != 0 or bool(result.stdout.strip())


def is_png(path: str) -> bool:
    try:
        with open(path, "rb") as image:
            return image.read(len(PNG_SIGNATURE)) == PNG_SIGNATURE
    except OSError:
        return False


def is_svg(path: str) -> bool:
    try:
        with open(path, "rb") as image:
            return b"<svg" in image.read(4096)
    except OSError:
        return False


def _run(gnuplot: str, scripts: Sequence[str], folder: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [gnuplot] + list(scripts),
        cwd=folder,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        errors="replace",
        timeout=600,
    )


def _last_line(completed: subprocess.CompletedProcess, otherwise: str) -> str:
    return (completed.stderr.strip().splitlines()[-1:] or [otherwise])[0]


def render(
    charts: Sequence[Chart],
    folder: str,
    repeated: bool,
    svg: bool = False,
    gnuplot: str = "gnuplot",
) -> ChartResult:
    """Draws the charts into folder as PNG files, or as SVG files with
    mouse support, each beside its gnuplot script."""
    result = ChartResult()
    if not charts:
        return result
    if shutil.which(gnuplot) is None:
        result.errors.append(
            "gnuplot not found: no charts drawn (scripts/setup installs gnuplot-nox)"
        )
        return result
    if not has_japanese_font():
        result.warnings.append(
            "no font with Japanese characters: labels in kana and kanji "
            "show as boxes (install fonts-ipafont-gothic)"
        )
    kind, drawn = (SVG, is_svg) if svg else (PNG, is_png)
    extension = "." + kind
    os.makedirs(folder, exist_ok=True)
    for chart in charts:
        with open(os.path.join(folder, chart.name + ".gp"), "w", encoding="utf-8") as out:
            out.write(chart.script(chart.name + extension, repeated, kind))

    # One gnuplot for all charts is several times faster than one per chart.
    # It stops at the first script that fails, so whatever it did not draw
    # is drawn again one by one, to find out which chart is at fault.
    try:
        _run(gnuplot, [chart.name + ".gp" for chart in charts], folder)
    except (OSError, subprocess.SubprocessError):
        pass
    for chart in charts:
        path = os.path.join(folder, chart.name + extension)
        if not drawn(path):
            try:
                run = _run(gnuplot, [chart.name + ".gp"], folder)
            except (OSError, subprocess.SubprocessError) as error:
                result.errors.append("%s: gnuplot did not run: %s" % (chart.name, error))
                continue
            if run.returncode != 0 or not drawn(path):
                result.errors.append(
                    "%s: gnuplot failed (exit status %d): %s"
                    % (
                        chart.name,
                        run.returncode,
                        _last_line(run, "no %s written" % extension[1:].upper()),
                    )
                )
                continue
        result.files.append(path)
    return result


def drawn_before(chart: Chart, folder: str, repeated: bool, kind: str) -> Optional[str]:
    """The file of the chart that render drew into folder, as kind, from
    the very script it would write now; None where there is none."""
    extension = "." + kind
    path = os.path.join(folder, chart.name + extension)
    try:
        with open(os.path.join(folder, chart.name + ".gp"), encoding="utf-8") as source:
            script = source.read()
    except OSError:
        return None
    if script != chart.script(chart.name + extension, repeated, kind):
        return None
    return path if (is_svg if kind == SVG else is_png)(path) else None


def draw_one(
    chart: Chart, output_path: Optional[str], kind: str, repeated: bool = False
) -> tuple[Optional[str], Optional[str]]:
    """Draws one chart by a gnuplot that reads its script from standard
    input: (what gnuplot printed, which for TEXT is the drawing; None and
    why it failed)."""
    try:
        completed = subprocess.run(
            ["gnuplot"],
            input=chart.script(output_path, repeated, kind),
            capture_output=True,
            text=True,
            timeout=60,
        )
    except (OSError, subprocess.SubprocessError) as error:
        return None, "gnuplot did not run: %s" % error
    if completed.returncode != 0:
        return None, "gnuplot failed: %s" % _last_line(
            completed, "exit status %d" % completed.returncode
        )
    return completed.stdout, None
