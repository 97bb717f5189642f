"""The runner's modules import one another in one direction: a command line
uses the data and the presentation, the presentation uses the data, and
the data uses neither; every import is at the top of its module, where an
import inside a function would hide a circle."""

import ast
import os
import unittest

from tests.runner import SCRIPTS_DIR

# Layers from the bottom: data, presentation, the run pipeline, command
# line. A module may import its own layer and those below; within a layer
# no circle.
LAYERS = {
    "number_format": 0, "stats": 0, "variants": 0, "machine": 0, "report": 0, "laboutput": 0,
    "results": 0, "runinfo": 0, "runfolder": 0, "comparison": 0, "history_store": 0,
    "history_changes": 0,
    "display": 1, "gnuplot": 1, "charts": 1, "labcharts": 1, "runcharts": 1, "summary": 1,
    "history_chart": 1, "htmlreport": 1,
    "progress": 2, "program_run": 2, "pipeline": 2, "sources": 2,
    "arguments": 3, "bench_options": 3, "bench": 3, "lab_options": 3, "lab": 3, "compare": 3,
    "history": 3,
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
    def test_every_module_has_its_layer(self):
        modules = {name[:-len(".py")] for name in os.listdir(os.path.join(SCRIPTS_DIR, "kurabe"))
                   if name.endswith(".py") and name != "__init__.py"}
        self.assertEqual(modules, set(LAYERS))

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
