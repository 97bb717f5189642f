"""Terminal text: column padding that counts kana and kanji as two columns,
as a terminal draws them, so tables with Japanese labels line up."""

import unicodedata


def width(text):
    return sum(2 if unicodedata.east_asian_width(char) in ("W", "F") else 1 for char in text)


def ljust(text, columns):
    return text + " " * max(columns - width(text), 0)


def truncate(text, columns):
    used = 0
    for index, char in enumerate(text):
        used += width(char)
        if used > columns:
            return text[:index]
    return text


def duration(seconds):
    seconds = int(seconds)
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
