"""The quick tier runs by default; tests marked with `full_tier` run only
when KURABE_TEST_TIER is "full" (scripts/test --full sets it): those that
need a real server, the library contenders, the safety builds or long real
runs."""

import os
import unittest

FULL = os.environ.get("KURABE_TEST_TIER") == "full"


def full_tier(reason):
    """Runs the decorated test or class in the full tier only."""
    return unittest.skipUnless(FULL, f"full tier: {reason}")
