"""Cuts the system's ICU data down to the items velmora_core reads.

    python3 icu_data_trim.py LIBICUDATA OUTDIR

ICU's data library (libicudata.so.NN, ~31 MB) holds every locale, converter
and break dictionary; the core reads only the NFKC tables, the character
(grapheme) break rules and the resource indexes that locate them (plus the
emoji properties, which Unicode property lookups may consult). This reads
the data package out of the installed library (the bytes of its icudtNN_dat
symbol), keeps those items with ICU's own `icupkg`, and writes the package
as an assembly file with `genccode`. Built into a library with the same
soname, it stands in for the full one, so the data always matches the ICU
it is loaded with. Writes OUTDIR/icudtNNl.dat and OUTDIR/icudtNNl_dat.S.
"""
import os
import struct
import shutil
import subprocess
import sys


def tool(name):
    """ICU's tools: Debian installs them in /usr/sbin, which is not on every
    user's PATH."""
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/local/sbin") or name

KEEP = [
    "nfkc.nrm",
    "brkitr/char.brk",
    "brkitr/root.res",
    "brkitr/res_index.res",
    "res_index.res",
    "uemoji.icu",
]


def data_symbol(path):
    """(name, bytes) of the icudtNN_dat symbol of an ELF64 little-endian
    shared library."""
    with open(path, "rb") as f:
        b = f.read()
    if b[:4] != b"\x7fELF" or b[4] != 2 or b[5] != 1:
        sys.exit(f"{path}: not a 64-bit little-endian ELF file")
    shoff = struct.unpack_from("<Q", b, 0x28)[0]
    shentsize, shnum = struct.unpack_from("<HH", b, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", b, shoff + i * shentsize) for i in range(shnum)]
    for sec in sections:
        if sec[1] != 11:  # SHT_DYNSYM
            continue
        strtab = sections[sec[6]][4]
        for i in range(sec[5] // 24):
            name, _, _, shndx, value, size = struct.unpack_from("<IBBHQQ", b, sec[4] + i * 24)
            end = b.index(b"\0", strtab + name)
            sym = b[strtab + name:end].decode()
            if sym.startswith("icudt") and sym.endswith("_dat") and size > 0:
                home = sections[shndx]
                offset = value - home[3] + home[4]
                return sym, b[offset:offset + size]
    sys.exit(f"{path}: no icudtNN_dat symbol")


def main():
    lib, out = os.path.realpath(sys.argv[1]), sys.argv[2]
    sym, data = data_symbol(lib)
    entry = sym[: -len("_dat")]  # icudt72
    package = entry + "l"        # little-endian, ASCII family: icudt72l
    os.makedirs(os.path.join(out, "full"), exist_ok=True)
    full = os.path.join(out, "full", package + ".dat")
    with open(full, "wb") as f:
        f.write(data)
    items = subprocess.run([tool("icupkg"), "-l", full], check=True, capture_output=True,
                           text=True).stdout.split()
    missing = [k for k in KEEP if k not in items]
    if missing:
        sys.exit(f"{lib}: ICU data lacks {', '.join(missing)}")
    remove = os.path.join(out, "remove.txt")
    with open(remove, "w") as f:
        f.write("\n".join(i for i in items if i not in KEEP) + "\n")
    # The package's name (and so its items' prefix) comes from the file name.
    trimmed = os.path.join(out, package + ".dat")
    # The break-rule index names other rule files that are left out on
    # purpose; they are never opened.
    subprocess.run([tool("icupkg"), "--ignore-deps", "-r", remove, full, trimmed], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([tool("genccode"), "-a", "gcc", "-e", entry, "-d", out, trimmed], check=True,
                   stdout=subprocess.DEVNULL)
    os.remove(full)
    os.rmdir(os.path.dirname(full))
    os.remove(remove)


if __name__ == "__main__":
    main()
