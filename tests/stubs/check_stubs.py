"""Checks velmora_core.pyi against the built module.

Run with the built module importable (PYTHONPATH) and the stub found by
mypy (MYPYPATH). Two checks:

1. mypy's stubtest: names, parameter names, kinds and defaults, __all__,
   @final. The module's text signatures spell the default U+2581 as
   '\\u{2581}', which is not Python syntax, so inspect cannot read those
   signatures and stubtest would silently skip them. The text is rewritten
   to the Python escape while parsing, and every public callable is
   required to have a readable signature before stubtest runs.
2. Properties: stubtest does not tell a read-only attribute from a
   writable one, so each class attribute's writability is tried at run
   time and compared with the stub (a property with or without a setter).
"""

from __future__ import annotations

import ast
import inspect
import os
import sys

from mypy import stubtest

import velmora_core as vc

STUB = os.path.join(os.path.dirname(__file__), "..", "..", "src", "python", "velmora_core.pyi")


def read_u2581_as_python() -> None:
    original = inspect._signature_fromstr  # type: ignore[attr-defined]

    def fromstr(cls, obj, s, *args, **kwargs):  # type: ignore[no-untyped-def]
        return original(cls, obj, s.replace("'\\u{2581}'", "'\\u2581'"), *args, **kwargs)

    inspect._signature_fromstr = fromstr  # type: ignore[attr-defined]


def unreadable_signatures() -> list[str]:
    bad = []
    for name in vc.__all__:
        obj = getattr(vc, name)
        members = []
        if not isinstance(obj, type) or obj.__text_signature__ is not None:
            members.append((name, obj))  # a class without one has no constructor
        if isinstance(obj, type):
            members += [
                (f"{name}.{attr}", value)
                for attr, value in vars(obj).items()
                if callable(value) and not attr.startswith("__")
            ]
        for label, member in members:
            try:
                inspect.signature(member)
            except ValueError:
                bad.append(label)
    return bad


def stub_properties() -> dict[tuple[str, str], bool]:
    """(class, attribute) -> has a setter, for every property in the stub."""
    with open(STUB, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    found: dict[tuple[str, str], bool] = {}
    for cls in (n for n in tree.body if isinstance(n, ast.ClassDef)):
        for fn in (n for n in cls.body if isinstance(n, ast.FunctionDef)):
            for dec in fn.decorator_list:
                if isinstance(dec, ast.Name) and dec.id == "property":
                    found.setdefault((cls.name, fn.name), False)
                elif isinstance(dec, ast.Attribute) and dec.attr == "setter":
                    found[(cls.name, fn.name)] = True
    return found


def writable(obj: object, attr: str) -> bool:
    value = getattr(obj, attr)
    try:
        setattr(obj, attr, value)
    except AttributeError:
        return False
    return True


def property_mismatches() -> list[str]:
    trie = vc.OrvoPrefixTrie()
    trie.insert("a", -1.0, 1)
    instances = {
        "OrvoPrefixTrie": trie,
        "OrvoTokenizer": vc.OrvoTokenizer(),
        "ViterbiSpan": vc.orvo_viterbi_decode("a", trie, True)[0],
    }
    stub = stub_properties()
    bad = []
    for cls_name, instance in instances.items():
        runtime = {
            attr: writable(instance, attr)
            for attr, value in vars(type(instance)).items()
            if type(value).__name__ == "getset_descriptor" and not attr.startswith("__")
        }
        in_stub = {attr: setter for (c, attr), setter in stub.items() if c == cls_name}
        if runtime != in_stub:
            bad.append(f"{cls_name}: runtime {runtime}, stub {in_stub}")
    return bad


def main() -> int:
    read_u2581_as_python()
    bad = unreadable_signatures()
    if bad:
        print("signatures inspect cannot read (stubtest would skip them):", ", ".join(bad))
        return 1
    bad = property_mismatches()
    if bad:
        print("property writability differs between module and stub:")
        print("\n".join("  " + line for line in bad))
        return 1
    config = os.path.join(os.path.dirname(__file__), "mypy.ini")
    return stubtest.test_stubs(stubtest.parse_options(["velmora_core", "--mypy-config-file", config]))


if __name__ == "__main__":
    sys.exit(main())
