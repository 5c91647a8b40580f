#!/bin/sh
# libvelmora.so and the Python module both export exactly the seven C
# functions (the module also its init function), libvelmora.so needs no
# libpython, and the module refers to Python's symbols only weakly (so that
# a C host can dlopen() it; src/python/python_api.h).
#   exports.sh LIBVELMORA MODULE
set -eu
want="velmora_create
velmora_destroy
velmora_encode
velmora_encode_batch
velmora_export_gguf_vocab
velmora_free_buffer
velmora_free_tokens"
lib=$(nm -D --defined-only "$1" | awk '{ print $3 }' | sort)
mod=$(nm -D --defined-only "$2" | awk '{ print $3 }' | grep '^velmora_' | sort)
status=0
if [ "$lib" != "$want" ]; then
  echo "libvelmora.so exports:"; echo "$lib"; status=1
fi
if [ "$mod" != "$want" ]; then
  echo "the module exports:"; echo "$mod"; status=1
fi
if readelf -d "$1" | grep -q 'NEEDED.*libpython'; then
  echo "libvelmora.so needs libpython"; status=1
fi
if nm -D --undefined-only "$1" | grep -q ' Py'; then
  echo "libvelmora.so refers to Python symbols"; status=1
fi
strong=$(nm -D --undefined-only "$2" | awk '$1 == "U" && $2 ~ /^_?Py/ { print $2 }')
if [ -n "$strong" ]; then
  echo "the module refers strongly to (add them to src/python/python_api.h):"; echo "$strong"; status=1
fi
exit $status
