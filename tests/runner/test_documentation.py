"""Every command line the README and docs/ show in a code block is one its
command accepts: the examples are checked by the commands' own option
parsers, so the documentation cannot drift from the code unnoticed. A code
span in the text names a command or an option rather than showing a
command line, and is left alone."""

import glob
import os
import re
import shlex
import subprocess
import unittest

from tests.runner import REPO_ROOT

from kurabe.cli import (
    arguments,
    bench_options,
    calibrate,
    compare,
    export,
    history,
    lab_options,
    safety,
)


def _parsed_by(make_parser):
    return lambda argv: make_parser().parse_args(argv)


def _test_script(argv):
    # scripts/test checks all its arguments before acting on --help.
    completed = subprocess.run(
        [os.path.join(REPO_ROOT, "scripts", "test")] + argv + ["--help"],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    if completed.returncode != 0:
        raise arguments.UsageError(completed.stderr.strip())


# Each command's own check of its command line; one that rejects it raises.
CHECKS = {
    "bench": bench_options.parse_arguments,
    "lab": lab_options.parse_arguments,
    "compare": _parsed_by(compare.make_parser),
    "calibrate": _parsed_by(calibrate.make_parser),
    "export": _parsed_by(export.make_parser),
    "history": _parsed_by(history.make_parser),
    "safety": _parsed_by(safety.make_parser),
    "test": _test_script,
}

# A synopsis names its options' values (DIR, N,...) and brackets what is
# optional; it shows the syntax, not a command line to run.
SYNOPSIS = re.compile(r"\[|\.\.\.|\b[A-Z][A-Z0-9_]*\b(?![-.])|\|")
COMMAND = re.compile(r"^(?:\$ )?scripts/([a-z]+)\b(.*)$")


def documentation_files():
    return [os.path.join(REPO_ROOT, "README.md")] + sorted(
        glob.glob(os.path.join(REPO_ROOT, "docs", "*.md"))
    )


def command_lines(text):
    """(line number, command, arguments) of each command line shown in a
    code block, fenced or indented, synopses left out."""
    found = []
    in_fence = False
    lines = text.split("\n")
    index = 0
    while index < len(lines):
        line = lines[index]
        number = index + 1
        index += 1
        if line.startswith("```"):
            in_fence = not in_fence
            continue
        if not (in_fence or line.startswith("    ")):
            continue
        shown = line.strip()
        while shown.endswith("\\") and index < len(lines):
            shown = shown[:-1] + " " + lines[index].strip()
            index += 1
        match = COMMAND.match(shown.split(" #")[0].strip())
        if not match or match.group(1) not in CHECKS or SYNOPSIS.search(match.group(2)):
            continue
        found.append((number, match.group(1), shlex.split(match.group(2))))
    return found


class DocumentationTest(unittest.TestCase):
    def test_every_command_line_shown_is_accepted_by_its_command(self):
        checked = 0
        for path in documentation_files():
            with open(path, encoding="utf-8") as source:
                shown = command_lines(source.read())
            for number, command, argv in shown:
                with self.subTest(
                    file=os.path.relpath(path, REPO_ROOT),
                    line=number,
                    command=" ".join(["scripts/" + command] + argv),
                ):
                    CHECKS[command](argv)
                    checked += 1
        self.assertGreater(checked, 0, "no command line found in the documentation")

    def test_a_command_line_its_command_rejects_is_caught(self):
        # The check above must be able to fail: misspelt options, shown as
        # the documentation would show them.
        text = "\n".join(
            [
                "```sh",
                "scripts/bench --repat 5",
                "scripts/lab --variants a --typse double",
                "scripts/history chnages",
                "scripts/test --fulll",
                "```",
                "",
                "    scripts/safety --count 20",
            ]
        )
        shown = command_lines(text)
        self.assertEqual(
            [command for _, command, _ in shown], ["bench", "lab", "history", "test", "safety"]
        )
        for _, command, argv in shown:
            with self.subTest(command=command):
                with self.assertRaises(arguments.UsageError):
                    CHECKS[command](argv)

    def test_synopses_and_placeholders_are_not_taken_for_command_lines(self):
        text = "\n".join(
            [
                "    scripts/bench [-h] [--only NAME[,NAME...]]",
                "    scripts/compare OLD NEW",
                "    scripts/history import DIR",
                "    scripts/export --format gbench|bmf RESULTS",
                "text naming `scripts/lab --sort` and `scripts/history`",
            ]
        )
        self.assertEqual(command_lines(text), [])


if __name__ == "__main__":
    unittest.main()
