"""The runner's modules import one another in one direction: the commands
use the run pipeline, the presentation and the data; the pipeline the
presentation and the data; the presentation the data; the data nothing of
the runner's above it. A module's folder is its layer. Every import is at
the top of its module, where an import inside a function would hide a
circle, and no module uses another's private names."""

import ast
import os
import unittest

from tests.runner import SCRIPTS_DIR

PACKAGE_DIR = os.path.join(SCRIPTS_DIR, "kurabe")

# The layers from the bottom. A module may import its own layer and those
# below; within a layer no circle.
LAYERS = ("data", "present", "run", "cli")


def modules():
    """{"layer.module": path} of every module of the runner."""
    found = {}
    for layer in os.listdir(PACKAGE_DIR):
        folder = os.path.join(PACKAGE_DIR, layer)
        if not os.path.isfile(os.path.join(folder, "__init__.py")):
            continue
        for name in os.listdir(folder):
            if name.endswith(".py") and name != "__init__.py":
                found["%s.%s" % (layer, name[: -len(".py")])] = os.path.join(folder, name)
    return found


def runner_imports(tree, layer, known):
    """The runner's modules a module in layer imports ("layer.module"), with
    the line of each and the names taken from each."""
    found = []
    for node in ast.walk(tree):
        if not isinstance(node, ast.ImportFrom) or node.level == 0:
            continue
        base = [layer] if node.level == 1 else []
        target = ".".join(base + (node.module.split(".") if node.module else []))
        if target in known:
            found.append((target, node.lineno, [alias.name for alias in node.names]))
        else:
            found.extend(("%s.%s" % (target, alias.name), node.lineno, []) for alias in node.names)
    return found


def nested_imports(tree):
    """The lines of the imports inside a function or a class."""
    return [
        inner.lineno
        for node in ast.walk(tree)
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef))
        for inner in ast.walk(node)
        if isinstance(inner, (ast.Import, ast.ImportFrom))
    ]


def private_uses(tree, aliases):
    """The lines that reach a private name of another module through the
    name it was imported as."""
    return [
        node.lineno
        for node in ast.walk(tree)
        if isinstance(node, ast.Attribute)
        and node.attr.startswith("_")
        and not node.attr.startswith("__")
        and isinstance(node.value, ast.Name)
        and node.value.id in aliases
    ]


def import_graph():
    """{"layer.module": the runner's modules it imports}."""
    found = modules()
    graph = {}
    for name, path in found.items():
        with open(path, encoding="utf-8") as source:
            tree = ast.parse(source.read())
        graph[name] = {target for target, _, _ in runner_imports(tree, name.split(".")[0], found)}
    return graph


# What the scripts ask before setup installs SciPy: the modules that check
# a command line, and the one module that needs SciPy.
CHECKS = ("cli.bench_options", "cli.lab_options")
NEEDS_SCIPY = "data.stats"


class LayersTest(unittest.TestCase):
    def test_the_command_line_checks_need_no_scipy(self):
        graph = import_graph()
        for name in CHECKS:
            reached, waiting = set(), [name]
            while waiting:
                for following in graph[waiting.pop()] - reached:
                    reached.add(following)
                    waiting.append(following)
            with self.subTest(module=name):
                self.assertNotIn(NEEDS_SCIPY, reached)

    def test_every_module_is_in_a_layer(self):
        found = modules()
        self.assertEqual({name.split(".")[0] for name in found}, set(LAYERS))
        self.assertEqual(
            [name for name in os.listdir(PACKAGE_DIR) if name.endswith(".py")], ["__init__.py"]
        )

    def test_imports_are_at_the_top_and_point_down_without_circles(self):
        found = modules()
        edges = {}
        for name, path in found.items():
            layer = name.split(".")[0]
            with open(path, encoding="utf-8") as source:
                tree = ast.parse(source.read())
            imported = runner_imports(tree, layer, found)
            with self.subTest(module=name):
                self.assertEqual(nested_imports(tree), [], "imports inside %s" % name)
                for target, line, names in imported:
                    self.assertIn(
                        target, found, "%s:%d imports %s, no module" % (name, line, target)
                    )
                    self.assertLessEqual(
                        LAYERS.index(target.split(".")[0]),
                        LAYERS.index(layer),
                        "%s:%d imports %s, a layer up" % (name, line, target),
                    )
                    self.assertEqual(
                        [taken for taken in names if taken.startswith("_")],
                        [],
                        "%s:%d takes private names of %s" % (name, line, target),
                    )
                aliases = {
                    alias.asname or alias.name
                    for node in ast.walk(tree)
                    if isinstance(node, ast.ImportFrom) and node.level > 0
                    for alias in node.names
                }
                self.assertEqual(
                    private_uses(tree, aliases),
                    [],
                    "%s uses private names of another module" % name,
                )
            edges[name] = {target for target, _, _ in imported}

        def reaches(start, goal, seen):
            for following in edges.get(start, ()):
                if following == goal or (
                    following not in seen and reaches(following, goal, seen | {following})
                ):
                    return True
            return False

        for name in found:
            with self.subTest(circle=name):
                self.assertFalse(reaches(name, name, {name}), "%s imports itself round" % name)


if __name__ == "__main__":
    unittest.main()
