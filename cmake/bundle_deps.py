"""Makes an installed libvelmora.so carry its own ICU.

    python3 bundle_deps.py PATCHELF LIBRARY ICU_DATA_DIR

What auditwheel does for the wheel, for the C library: the ICU libraries
that LIBRARY needs (directly or through each other) are copied
into a folder `velmora` beside it, ICU's data library being the trimmed one
in ICU_DATA_DIR. Each copy gets a soname of its own ("-velmora" before
".so"), so a process that also loads the system's ICU keeps the two apart
and no other program can pick up the trimmed data by accident; the
references between them are rewritten to those names and they find each
other through $ORIGIN. PCRE2 is linked in statically already. PATCHELF is
patchelf 0.14 or newer.
"""
import os
import re
import shutil
import subprocess
import sys

BUNDLED = re.compile(r"^libicu")


def needed(path, env):
    """soname -> resolved path of the bundled kinds among path's direct and
    indirect dependencies, as the dynamic linker would find them."""
    out = subprocess.run(["ldd", path], check=True, capture_output=True, text=True, env=env).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) => (\S+)", line)
        if m and BUNDLED.match(m.group(1)) and "-velmora.so" not in m.group(1):
            if m.group(2) == "not":
                sys.exit(f"{path}: {m.group(1)} not found")
            found[m.group(1)] = m.group(2)
    return found


def renamed(soname):
    stem, _, version = soname.partition(".so")
    return f"{stem}-velmora.so{version}"


def patchelf(*args):
    subprocess.run([sys.argv[1], *args], check=True)


def main():
    library, icu_data = os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
    env = dict(os.environ, LD_LIBRARY_PATH=icu_data)
    deps = needed(library, env)
    if not deps:  # installed over a library bundled before
        return
    if not any(name.startswith("libicudata") for name in deps):
        sys.exit(f"{library}: no ICU data library among its dependencies")
    folder = os.path.join(os.path.dirname(library), "velmora")
    os.makedirs(folder, exist_ok=True)
    replace = [arg for name in deps for arg in ("--replace-needed", name, renamed(name))]
    for name, path in deps.items():
        copy = os.path.join(folder, renamed(name))
        shutil.copyfile(path, copy)
        os.chmod(copy, 0o755)
        patchelf("--set-soname", renamed(name), "--set-rpath", "$ORIGIN", *replace, copy)
    patchelf("--set-rpath", "$ORIGIN/velmora", *replace, library)
    print(f"bundled into {folder}: {', '.join(sorted(renamed(n) for n in deps))}")


if __name__ == "__main__":
    main()
