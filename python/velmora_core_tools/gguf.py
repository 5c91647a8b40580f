"""GGUF vocabulary metadata through the library's own C function, reached
with ctypes on the already loaded extension module."""
import ctypes
import os

from .errors import ToolError

_STATUS = {-1: "a null argument", -2: "the path is not UTF-8",
           -3: "the file is missing, unreadable or not UTF-8",
           -4: "the JSON is not a vocabulary (wrong shape, empty, or ids not 0 ... n-1)"}
_lib = None


def _library():
    global _lib
    if _lib is None:
        import velmora_core

        lib = ctypes.CDLL(velmora_core.__file__)
        u8p = ctypes.POINTER(ctypes.c_uint8)
        lib.velmora_export_gguf_vocab.argtypes = [ctypes.c_char_p, ctypes.POINTER(u8p),
                                                  ctypes.POINTER(ctypes.c_size_t)]
        lib.velmora_export_gguf_vocab.restype = ctypes.c_int32
        lib.velmora_free_buffer.argtypes = [u8p, ctypes.c_size_t]
        lib.velmora_free_buffer.restype = None
        _lib = lib
    return _lib


def gguf_bytes(json_path):
    """The GGUF metadata buffer for a JSON vocabulary file."""
    lib = _library()
    buf = ctypes.POINTER(ctypes.c_uint8)()
    size = ctypes.c_size_t(0)
    status = lib.velmora_export_gguf_vocab(os.fsencode(json_path), ctypes.byref(buf),
                                           ctypes.byref(size))
    if status != 0:
        raise ToolError(f"{os.fspath(json_path)}: GGUF export failed: "
                        f"{_STATUS.get(status, f'status {status}')}")
    try:
        return ctypes.string_at(buf, size.value)
    finally:
        lib.velmora_free_buffer(buf, size)


def write_gguf(json_path, out_path):
    data = gguf_bytes(json_path)
    with open(out_path, "wb") as f:
        f.write(data)
    return len(data)
