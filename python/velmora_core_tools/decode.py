"""Token ids back to text."""
import re

from .errors import ToolError

_BYTE_PIECE = re.compile(r"<0x([0-9A-F]{2})>\Z")


class Decoder:
    """Decodes ids of one vocabulary: the token texts joined, runs of byte
    pieces <0xNN> reassembled into UTF-8 (invalid sequences become U+FFFD),
    then the metaspace substitution undone: a bare `space_char` becomes a
    space, U+E000 U+E001 the literal `space_char`, U+E000 U+E000 a literal
    U+E000. The result is the normalized text the ids were decoded from,
    with its spaces back."""

    def __init__(self, tokens, space_char="\u2581"):
        self.tokens = tokens
        self.space_char = space_char
        # The upper-case spelling is what the encoder writes for a byte.
        self.byte_of = {}
        for i, t in enumerate(tokens):
            m = _BYTE_PIECE.match(t)
            if m:
                self.byte_of[i] = int(m.group(1), 16)
        self._unescape = re.compile("\ue000[\ue000\ue001]|" + re.escape(space_char))
        self._replacement = {"\ue000\ue000": "\ue000", "\ue000\ue001": space_char,
                             space_char: " "}

    def pieces(self, ids):
        """The joined text before the metaspace substitution is undone."""
        tokens, byte_of = self.tokens, self.byte_of
        n = len(tokens)
        parts = []
        pending = bytearray()
        for i in ids:
            i = int(i)
            if not 0 <= i < n:
                raise ToolError(f"id {i} is not in the vocabulary (ids 0 ... {n - 1})")
            b = byte_of.get(i)
            if b is not None:
                pending.append(b)
                continue
            if pending:
                parts.append(pending.decode("utf-8", "replace"))
                pending.clear()
            parts.append(tokens[i])
        if pending:
            parts.append(pending.decode("utf-8", "replace"))
        return "".join(parts)

    def decode(self, ids):
        text = self.pieces(ids)
        return self._unescape.sub(lambda m: self._replacement[m.group()], text)


def decode_ids(vocab, ids, space_char="\u2581"):
    """Decodes token ids with a Vocabulary (see Decoder)."""
    return Decoder(vocab.tokens, space_char).decode(ids)
