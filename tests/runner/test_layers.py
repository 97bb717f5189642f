"""The runner's modules import one another in one direction: a command line
uses the data and the presentation, the presentation uses the data, and
the data uses neither; every import is at the top of its module, where an
import inside a function would hide a circle."""

import ast
import os
import unittest

from tests.runner import SCRIPTS_DIR

# Layers from the bottom: data, presentation, command line. A module may
# import its own layer and those below; within a layer no circle.
LAYERS = {
    "number_format": 0, "stats": 0, "results": 0, "runfolder": 0, "comparison": 0,
    "history_store": 0, "history_changes": 0, "history_address": 0, "history_postgres": 0,
    "gnuplot": 1, "charts": 1, "labcharts": 1, "history_chart": 1, "htmlreport": 1,
    "arguments": 2, "compare": 2, "history": 2, "export": 2,
}


def module_path(name):
    return os.path.join(SCRIPTS_DIR, "kurabe", name + ".py")


def runner_imports(tree):
    """The runner's modules a module imports, with the line of each."""
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level == 1:
            names = [node.module] if node.module else [alias.name for alias in node.names]
            found.extend((name, node.lineno) for name in names)
    return found


def nested_imports(tree):
    """The lines of the imports inside a function or a class."""
    return [inner.lineno for node in ast.walk(tree)
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef))
            for inner in ast.walk(node) if isinstance(inner, (ast.Import, ast.ImportFrom))]


class LayersTest(unittest.TestCase):
    def test_imports_are_at_the_top_and_point_down_without_circles(self):
        edges = {}
        for name, layer in LAYERS.items():
            with open(module_path(name), encoding="utf-8") as source:
                tree = ast.parse(source.read())
            with self.subTest(module=name):
                self.assertEqual(nested_imports(tree), [], "imports inside %s" % name)
                for imported, line in runner_imports(tree):
                    if imported in LAYERS:
                        self.assertLessEqual(LAYERS[imported], layer,
                                             "%s:%d imports %s, a layer up"
                                             % (name, line, imported))
                edges[name] = {imported for imported, _ in runner_imports(tree)
                               if imported in LAYERS}

        def reaches(start, goal, seen):
            for following in edges.get(start, ()):
                if following == goal or (following not in seen
                                         and reaches(following, goal, seen | {following})):
                    return True
            return False

        for name in LAYERS:
            with self.subTest(circle=name):
                self.assertFalse(reaches(name, name, {name}), "%s imports itself round" % name)


if __name__ == "__main__":
    unittest.main()
