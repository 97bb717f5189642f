"""Argument types the runner's commands share: each turns the text of an
option into its value, or raises argparse.ArgumentTypeError with the reason
argparse prints after the option's name."""

import argparse
from typing import Callable


def name_list(what: str) -> Callable[[str], list[str]]:
    """A comma-separated list of names, each kept once in the order given."""
    def parse(text: str) -> list[str]:
        names = list(dict.fromkeys(part.strip() for part in text.split(",") if part.strip()))
        if not names:
            raise argparse.ArgumentTypeError("needs at least one %s" % what)
        return names
    return parse


def repeat_count(text: str) -> int:
    try:
        count = int(text)
    except ValueError:
        count = 0
    if count < 1:
        raise argparse.ArgumentTypeError("needs a whole number of at least 1, not %r" % text)
    return count


def non_empty(what: str) -> Callable[[str], str]:
    """A path that must not be empty, such as a folder or a file."""
    def parse(text: str) -> str:
        if not text:
            raise argparse.ArgumentTypeError("needs %s" % what)
        return text
    return parse
