"""A progress bar on standard error (bytes, MB/s, ETA) when it is a
terminal, through tqdm; silent otherwise."""
import sys


class Progress:
    def __init__(self, total_bytes, enabled=None, desc="encode"):
        if enabled is None:
            enabled = sys.stderr.isatty()
        self.bar = None
        if enabled:
            try:
                from tqdm import tqdm
            except ImportError:
                print("velmora-core: no progress bar: pip install 'velmora_core[progress]' "
                      "(or: pip install tqdm)", file=sys.stderr)
            else:
                self.bar = tqdm(total=total_bytes, unit="B", unit_scale=True, unit_divisor=1000,
                                desc=desc, file=sys.stderr, dynamic_ncols=True, smoothing=0.1)

    def update(self, n):
        if self.bar is not None:
            self.bar.update(n)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.bar is not None:
            self.bar.close()
        return False
