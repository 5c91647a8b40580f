"""Runs a command with the system's ICU and PCRE2 libraries hidden, so that
whatever it loads must come from elsewhere (a wheel's bundled copies, an
installed library's own folder).

    hide_system_libs.py COMMAND [ARG...]

Needs root and a mount namespace of its own (unshare -m): each library file
is covered by a bind mount of an empty file, visible only to this command.
mount(8) itself needs PCRE2, so the mounts are made with mount(2). Where
the machine does not allow it, the command runs with nothing hidden, and
says so.
"""
import ctypes
import glob
import os
import subprocess
import sys

KINDS = ("libicuuc.so", "libicudata.so", "libpcre2-8.so")
MS_BIND = 4096


def system_libraries():
    found = set()
    for kind in KINDS:
        for pattern in ("/usr/lib/*/" + kind + ".*", "/lib/*/" + kind + ".*"):
            found.update(os.path.realpath(f) for f in glob.glob(pattern) if not os.path.islink(f))
    return sorted(found)


def main():
    if os.environ.get("VELMORA_HIDDEN") == "1":  # inside the namespace
        libc = ctypes.CDLL(None, use_errno=True)
        empty = os.environ["VELMORA_EMPTY_FILE"]
        libs = system_libraries()
        for lib in libs:
            if libc.mount(empty.encode(), lib.encode(), None, MS_BIND, None) != 0:
                sys.exit(f"cannot hide {lib}: {os.strerror(ctypes.get_errno())}")
        print("   hidden:", " ".join(os.path.basename(f) for f in libs), flush=True)
        os.execvp(sys.argv[1], sys.argv[1:])
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
        print("   (not root or no unshare: the system's ICU and PCRE2 stay visible)", flush=True)
        os.execvp(sys.argv[1], sys.argv[1:])
    empty = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"velmora-empty-{os.getpid()}")
    open(empty, "w").close()
    try:
        env = dict(os.environ, VELMORA_HIDDEN="1", VELMORA_EMPTY_FILE=empty)
        rc = subprocess.run(["unshare", "-m", sys.executable, os.path.abspath(__file__), *sys.argv[1:]],
                            env=env).returncode
    finally:
        os.remove(empty)
    sys.exit(rc)


if __name__ == "__main__":
    main()
