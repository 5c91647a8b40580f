"""The modules of velmora_core_tools: no two of them import each other, not
even inside a function, and each one imports in a fresh interpreter."""
import ast
import os
import subprocess
import sys

import pytest

import velmora_core_tools

PACKAGE = os.path.dirname(os.path.abspath(velmora_core_tools.__file__))
# __main__ runs the command when imported.
MODULES = sorted(n[:-3] for n in os.listdir(PACKAGE)
                 if n.endswith(".py") and n not in ("__init__.py", "__main__.py"))


def imports_of(module):
    """The package's modules that `module` imports anywhere in its source,
    function bodies included."""
    with open(os.path.join(PACKAGE, module + ".py"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom):
            if node.level == 1 or node.module == "velmora_core_tools":
                if node.module in (None, "velmora_core_tools"):
                    found.update(a.name for a in node.names)  # from . import x
                else:
                    found.add(node.module.split(".")[0])
            elif node.level == 0 and (node.module or "").startswith("velmora_core_tools."):
                found.add(node.module.split(".")[1])
        elif isinstance(node, ast.Import):
            found.update(a.name.split(".")[1] for a in node.names
                         if a.name.startswith("velmora_core_tools."))
    return found & set(MODULES)


def find_cycle(graph):
    """A cycle of `graph` (node -> successors) as a list of nodes, first
    node repeated at the end, or None."""
    state = {}  # 1: on the current path, 2: done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for nxt in sorted(graph[node]):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt)
                if cycle:
                    return cycle
        path.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def test_the_import_graph_has_no_cycle():
    graph = {m: imports_of(m) for m in MODULES}
    # The reader sees the imports it must: a wrong walk would find nothing.
    assert {"cluster", "file_encode", "vocab"} <= graph["encode"]
    assert find_cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}) == ["a", "b", "c", "a"]
    cycle = find_cycle(graph)
    assert cycle is None, "import cycle: " + " -> ".join(cycle)


@pytest.mark.parametrize("module", MODULES)
def test_each_module_imports_in_a_fresh_interpreter(module):
    p = subprocess.run([sys.executable, "-c", f"import velmora_core_tools.{module}"],
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
