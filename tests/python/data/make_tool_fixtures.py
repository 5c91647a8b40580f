"""Rebuilds the small model fixtures of the tool tests (see README.md).

    python3 tests/python/data/make_tool_fixtures.py

Needs the `sentencepiece` and `tokenizers` packages (benchmark peers, used
here only to make the fixtures); the tests themselves need neither.
"""
import os
import tempfile

import sentencepiece as spm
from tokenizers import Tokenizer, models, normalizers, pre_tokenizers

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "..", "examples", "data", "sample.txt")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "m")
        spm.SentencePieceTrainer.train(
            input=SAMPLE, model_prefix=prefix, vocab_size=600, model_type="unigram",
            byte_fallback=True, character_coverage=1.0, normalization_rule_name="identity",
            hard_vocab_limit=False, num_threads=1, minloglevel=2)
        with open(prefix + ".model", "rb") as f:
            model = f.read()
        with open(prefix + ".vocab", "rb") as f:
            listing = f.read()
    with open(os.path.join(HERE, "unigram-sample.model"), "wb") as f:
        f.write(model)
    with open(os.path.join(HERE, "unigram-sample.vocab"), "wb") as f:
        f.write(listing)

    # The Hugging Face model as bench/compare.py builds it: pieces spelled as
    # in the model, unknown, control and byte pieces at the lowest learned
    # score minus 10.
    sp = spm.SentencePieceProcessor(model_proto=model)
    n = sp.get_piece_size()
    special = [sp.is_unknown(i) or sp.is_control(i) or sp.is_byte(i) for i in range(n)]
    floor = round(min(sp.get_score(i) for i in range(n) if not special[i]) - 10.0, 6)
    vocab = [(sp.id_to_piece(i), floor if special[i] else sp.get_score(i)) for i in range(n)]
    tk = Tokenizer(models.Unigram(vocab, unk_id=0, byte_fallback=True))
    tk.normalizer = normalizers.NFKC()
    tk.pre_tokenizer = pre_tokenizers.Metaspace(replacement="\u2581")
    tk.save(os.path.join(HERE, "unigram-sample.tokenizer.json"))


if __name__ == "__main__":
    main()
