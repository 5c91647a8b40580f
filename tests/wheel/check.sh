#!/usr/bin/env bash
# The repaired wheel, as a user gets it: installed into a fresh virtual
# environment of each test interpreter with LD_LIBRARY_PATH empty, it
# imports, encodes, resolves ICU and Abseil only to its own bundled copies
# (and needs no PCRE2 at all), and passes the Python tests; with
# VELMORA_C_HOST set (a C test program built with tests/c/through_module.c),
# that program loads the installed module without Python. Where the machine
# allows (root and unshare -m), the system's ICU and PCRE2 libraries are
# hidden for these runs, so that nothing can fall back on them.
#   tests/wheel/check.sh WHEEL PYTHON...
set -euo pipefail
wheel=$(realpath "$1"); shift
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH PYTHONPATH

size=$(stat -c %s "$wheel")
echo "wheel: $(basename "$wheel"), $size bytes"
[ "$size" -le 2000000 ] || { echo "wheel larger than 2 MB"; exit 1; }

# Files to hide: the system's ICU and PCRE2 libraries (real files).
hidden=()
for lib in libicuuc.so libicudata.so libpcre2-8.so; do
  for f in /usr/lib/*/"$lib".* /lib/*/"$lib".*; do
    [ -f "$f" ] && [ ! -L "$f" ] && hidden+=("$(realpath "$f")")
  done
done
mapfile -t hidden < <(printf '%s\n' "${hidden[@]}" | sort -u)
can_hide=0
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then can_hide=1; fi

# Runs a command in $work with the system's ICU and PCRE2 hidden where the
# machine allows; mount(8) itself needs PCRE2, so the binds are made with
# mount(2) from the interpreter given first.
hidden_run() {
  local py=$1; shift
  if [ "$can_hide" -eq 0 ]; then
    echo "   (not root or no unshare: the system's ICU and PCRE2 stay visible)"
    (cd "$work" && "$@")
    return
  fi
  touch "$work/empty"
  (cd "$work" && unshare -m "$py" -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
empty, count = sys.argv[1], int(sys.argv[2])
for f in sys.argv[3:3 + count]:
    if libc.mount(empty.encode(), f.encode(), None, 4096, None) != 0:  # MS_BIND
        raise OSError(ctypes.get_errno(), "cannot hide " + f)
print("   hidden:", " ".join(os.path.basename(f) for f in sys.argv[3:3 + count]), flush=True)
os.execv(sys.argv[3 + count], sys.argv[3 + count:])
' "$work/empty" "${#hidden[@]}" "${hidden[@]}" "$@")
}

n=0
for py in "$@"; do
  n=$((n + 1))
  venv="$work/venv-$n"
  # The test tools (pytest, hypothesis, ...) come from the interpreter's own
  # site-packages; velmora_core comes only from the venv.
  "$py" -m venv --system-site-packages "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-deps --root-user-action=ignore "$wheel"
  version=$("$venv/bin/python" -c 'import sys; print(sys.version.split()[0])')
  module=$("$venv/bin/python" -c 'import velmora_core; print(velmora_core.__file__)')
  case "$module" in "$venv"/*) ;; *) echo "velmora_core imported from $module"; exit 1 ;; esac
  echo "== Python $version: $module"

  deps=$(ldd "$module")
  libs_dir=$(dirname "$module")/velmora_core.libs
  if echo "$deps" | grep -q pcre2; then echo "$deps"; echo "PCRE2 is linked dynamically"; exit 1; fi
  if echo "$deps" | grep -E 'libicu|libabsl' | grep -v "=> $libs_dir/"; then
    echo "ICU or Abseil resolved outside the wheel"; exit 1
  fi
  data=$(echo "$deps" | awk '/libicudata/ {print $3}')
  data_size=$(stat -c %s "$data")
  echo "   bundled ICU data: $(basename "$data"), $data_size bytes"
  [ "$data_size" -lt 1000000 ] || { echo "the full ICU data was bundled"; exit 1; }

  "$venv/bin/python" "$root/examples/demo.py" > /dev/null
  # A type checker run in that environment finds the installed stubs.
  (cd "$work" && "$venv/bin/python" -m mypy --strict --cache-dir=/dev/null "$root/tests/stubs/usage.py")

  hidden_run "$py" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python"
  if [ -n "${VELMORA_C_HOST:-}" ]; then
    echo "   a C program without Python dlopen()s the installed module: $(basename "$VELMORA_C_HOST")"
    VELMORA_MODULE="$module" hidden_run "$py" "$(realpath "$VELMORA_C_HOST")"
  fi
done
