"""scripts/style --check fails on what the formatters would change and on
what the linter finds, and passes a tree that is in style: a copy of the
script and its configurations in a repository of its own, with files
planted in it."""

import os
import shutil
import subprocess
import tempfile
import unittest

from tests.runner import REPO_ROOT

TOOLS = ("black", "flake8", "clang-format-14", "git")
MISSING = [tool for tool in TOOLS if shutil.which(tool) is None]

IN_STYLE_PY = "def twice(value):\n    return 2 * value\n"
IN_STYLE_CPP = "int twice(int value) {\n    return 2 * value;\n}\n"

# (file, content, what the check must name)
PLANTED = (
    ("misformatted.py", "def twice( value ):\n    return 2*value\n", "misformatted.py"),
    ("unused.py", "import os\n\n\n" + IN_STYLE_PY, "F401"),
    ("misformatted.cpp", "int twice(int value)\n{\n  return 2*value;\n}\n", "misformatted.cpp"),
)


@unittest.skipIf(MISSING, "needs %s (scripts/setup --tests installs them)" % ", ".join(MISSING))
class StyleCheckTest(unittest.TestCase):
    def repository(self, files):
        root = tempfile.mkdtemp(prefix="kurabe-style-test-")
        self.addCleanup(shutil.rmtree, root, True)
        os.mkdir(os.path.join(root, "scripts"))
        shutil.copy(os.path.join(REPO_ROOT, "scripts", "style"), os.path.join(root, "scripts"))
        for name in ("pyproject.toml", ".flake8", ".clang-format"):
            shutil.copy(os.path.join(REPO_ROOT, name), root)
        for name, content in files:
            with open(os.path.join(root, name), "w", encoding="utf-8") as out:
                out.write(content)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "."], check=True)
        return root

    def check(self, root):
        return subprocess.run(
            [os.path.join(root, "scripts", "style"), "--check"],
            capture_output=True,
            text=True,
            timeout=120,
        )

    def test_a_tree_in_style_passes(self):
        completed = self.check(
            self.repository([("in_style.py", IN_STYLE_PY), ("in_style.cpp", IN_STYLE_CPP)])
        )
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)

    def test_each_planted_fault_fails_the_check_and_is_named(self):
        for name, content, named in PLANTED:
            with self.subTest(name):
                completed = self.check(
                    self.repository([(name, content), ("in_style.py", IN_STYLE_PY)])
                )
                self.assertEqual(completed.returncode, 1)
                self.assertIn(named, completed.stdout + completed.stderr)


if __name__ == "__main__":
    unittest.main()
