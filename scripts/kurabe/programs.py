"""What the runner knows about the programs and the algorithms they time."""

from dataclasses import dataclass

# Rows of the size schedule; "-low" and "-high" move a program's row count
# within it.
SCHEDULE_ROWS = 16


@dataclass(frozen=True)
class Program:
    name: str
    variant: str
    default_rows: int

    def rows_for(self, switches):
        """Schedule rows the program walks with these switches, the way its
        driver counts them, so progress can say "row 3 of 12"."""
        rows = self.default_rows
        for switch in switches:
            if switch == "-low":
                rows = max(rows - 1, 0)
            elif switch == "-high":
                rows = min(rows + 1, SCHEDULE_ROWS)
        return rows


# In the order a default run takes them.
PROGRAMS = (
    Program("kurabe-small-a", "A", 15),
    Program("kurabe-pointer-a", "A", 14),
    Program("kurabe-double-a", "A", 15),
    Program("kurabe-large-b", "B", 14),
    Program("kurabe-small-b", "B", 15),
    Program("kurabe-pointer-b", "B", 14),
    Program("kurabe-double-b", "B", 15),
    Program("kurabe-large-c", "C", 14),
    Program("kurabe-double-c", "C", 15),
)

PROGRAMS_BY_NAME = {program.name: program for program in PROGRAMS}

VARIANTS = ("A", "B", "C")

# The report labels with their trailing blanks removed, in report order, and
# the ASCII names chart files use for them.
ALGORITHM_SLUGS = {
    "バブル SORT": "bubble-sort",
    "挿入 SORT": "insertion-sort",
    "挿入 SORT (kiri)": "insertion-sort-kiri",
    "シェル SORT": "shell-sort",
    "コム SORT": "comb-sort",
    "QUICK SORT(単純)": "quick-sort-simple",
    "QUICK SORT(+挿入)": "quick-sort-insertion",
    "QUICK SORT(+kiri)": "quick-sort-kiri",
    "std::sort": "std-sort",
    "std::stable_sort": "std-stable-sort",
    "マージ SORT": "merge-sort",
    "基数 SORT": "radix-sort",
    "multiset insert": "multiset-insert",
    "vector insert": "vector-insert",
}

# The tests that time the variant's own standard library.
LIBRARY_ALGORITHMS = ("std::sort", "std::stable_sort", "multiset insert", "vector insert")


def algorithm_slug(label, fallback_index):
    return ALGORITHM_SLUGS.get(label, "algorithm-%d" % fallback_index)


def parse_program_list(text):
    """Names from a comma-separated --only value; raises ValueError naming
    the unknown ones."""
    names = []
    for name in (part.strip() for part in text.split(",")):
        if name and name not in names:
            names.append(name)
    if not names:
        raise ValueError("--only needs at least one program name")
    unknown = [name for name in names if name not in PROGRAMS_BY_NAME]
    if unknown:
        raise ValueError(
            "unknown program%s: %s (known: %s)"
            % ("s" if len(unknown) > 1 else "", ", ".join(unknown),
               ", ".join(program.name for program in PROGRAMS)))
    return [PROGRAMS_BY_NAME[name] for name in names]
