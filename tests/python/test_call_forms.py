"""Calls bind alike in every form the interpreter may hand them over in:
positional, literal keywords, ** unpacking, functools.partial, bound and
unbound methods. From 3.10 the functions and methods take the vector
calling convention, on 3.9 the tuple one; the results and the binding
messages must not tell them apart."""
import ctypes
import functools
import sys
import sysconfig

import pytest

import velmora_core as vc

VOCAB = [("\u2581", -3.0, 5), ("a", -2.0, 6), ("b", -2.0, 7), ("A", -2.0, 8),
         ("\u2581a", -1.0, 9), ("\u2581b", -1.0, 10), ("\u2581A", -1.0, 11)]


def _trie():
    t = vc.OrvoPrefixTrie()
    for token, log_p, token_id in VOCAB:
        t.insert(token, log_p, token_id)
    return t


def test_keywords_reach_their_parameters_in_every_call_form():
    t = _trie()
    f = vc.orvo_encode_text_native_ids
    positional = f("A b", t, True, "\u2581", True, True, False, True, False, False)
    forms = [
        f("A b", t, lowercase=True),
        f(lowercase=True, trie=t, text="A b"),
        f("A b", t, True, "\u2581", lowercase=True, strip_whitespace=False),
        f(**{"text": "A b", "trie": t, "lowercase": True}),
        f(*("A b", t), **{"lowercase": True}),
        functools.partial(f, trie=t)("A b", lowercase=True),
        functools.partial(f, "A b", lowercase=True)(t),
    ]
    assert positional == [6, 10]
    assert all(r == positional for r in forms)
    assert f("A b", t) == f(text="A b", trie=t, lowercase=False) == [8, 10]


def test_methods_bind_alike_bound_and_unbound():
    tok = vc.OrvoTokenizer(VOCAB)
    expected = tok.encode_ids("a b")
    assert expected == [6, 10]
    assert tok.encode_ids(text="a b") == expected
    assert vc.OrvoTokenizer.encode_ids(tok, "a b") == expected
    assert vc.OrvoTokenizer.encode_ids(tok, text="a b") == expected
    assert functools.partial(vc.OrvoTokenizer.encode_ids, tok)(text="a b") == expected
    assert tok.encode_ids_batch(texts=["a b", "b"]) == [expected, [7]]
    t = _trie()
    assert t.contains(token="\u2581a") and vc.OrvoPrefixTrie.contains(t, token="\u2581a")
    t.insert(token_id=12, log_p=-1.0, token="ab")
    assert [m[:2] for m in t.common_prefix_search(text="ab")] == [("a", 6), ("ab", 12)]


class Name(str):
    pass


# (call, message): the literal call syntax compiles to other calls than
# f(*args, **kwargs), which the other binding tests use.
MESSAGE_CASES = [
    # Keywords are checked in the order given: the first problem wins.
    (lambda t: t.insert(bogus=1, other=2),
     "OrvoPrefixTrie.insert() got an unexpected keyword argument 'bogus'"),
    (lambda t: t.insert(other=2, bogus=1),
     "OrvoPrefixTrie.insert() got an unexpected keyword argument 'other'"),
    (lambda t: t.insert("a", token="b", bogus=1),
     "OrvoPrefixTrie.insert() got multiple values for argument 'token'"),
    (lambda t: t.insert("a", bogus=1, token="b"),
     "OrvoPrefixTrie.insert() got an unexpected keyword argument 'bogus'"),
    (lambda t: t.insert("a", 1.0, log_p=2.0, token="b"),
     "OrvoPrefixTrie.insert() got multiple values for argument 'log_p'"),
    # The positional count before any keyword, the missing ones after.
    (lambda t: t.contains("a", "b", bogus=1),
     "OrvoPrefixTrie.contains() takes 1 positional arguments but 2 were given"),
    (lambda t: t.insert(log_p=1.0),
     "OrvoPrefixTrie.insert() missing 2 required positional arguments: 'token' and 'token_id'"),
    (lambda t: t.insert(token_id=None, bogus=1),
     "OrvoPrefixTrie.insert() got an unexpected keyword argument 'bogus'"),
    # Unbound: self is not counted.
    (lambda t: vc.OrvoPrefixTrie.insert(t, "a", token="b"),
     "OrvoPrefixTrie.insert() got multiple values for argument 'token'"),
    (lambda t: vc.OrvoPrefixTrie.insert(t, "a", 1.0, None, 4),
     "OrvoPrefixTrie.insert() takes 3 positional arguments but 4 were given"),
    # Methods without parameters.
    (lambda t: t.seg_cache_len(x=1),
     "OrvoPrefixTrie.seg_cache_len() got an unexpected keyword argument 'x'"),
    (lambda t: t.clear_seg_cache(1, x=1),
     "OrvoPrefixTrie.clear_seg_cache() takes 0 positional arguments but 1 was given"),
    # Keyword names beyond ASCII, and str subclasses as names.
    (lambda t: t.insert(**{"t\u00f6k\u00e9n": 1}),
     "OrvoPrefixTrie.insert() got an unexpected keyword argument 't\u00f6k\u00e9n'"),
    (lambda t: t.insert("a", **{Name("token"): "b"}),
     "OrvoPrefixTrie.insert() got multiple values for argument 'token'"),
    # A NUL inside a name is part of it, and of the message.
    (lambda t: t.insert("a", 1.0, None, **{"token\x00": 1}),
     "OrvoPrefixTrie.insert() got an unexpected keyword argument 'token\x00'"),
    # Module functions.
    (lambda t: vc.orvo_encode_text_native_ids(trie=t),
     "orvo_encode_text_native_ids() missing 1 required positional argument: 'text'"),
    (lambda t: vc.orvo_encode_text_native_ids("a", t, lowercase=True, text="a"),
     "orvo_encode_text_native_ids() got multiple values for argument 'text'"),
    (lambda t: vc.orvo_encode_text_native_ids("a", t, True, "x", True, True, False, False,
                                              False, False, 1),
     "orvo_encode_text_native_ids() takes from 2 to 10 positional arguments but 11 were given"),
    (lambda t: functools.partial(vc.orvo_normalize, space_char="_")("a", space="_"),
     "orvo_normalize() got an unexpected keyword argument 'space'"),
    (lambda t: vc.orvo_viterbi_decode_batch(["a"], t, byte_fallback=False, max_edges=1),
     "orvo_viterbi_decode_batch() got an unexpected keyword argument 'max_edges'"),
    # Constructors.
    (lambda t: vc.OrvoTokenizer(None, vocab=None),
     "OrvoTokenizer.__new__() got multiple values for argument 'vocab'"),
    (lambda t: vc.OrvoPrefixTrie(max_subword_len=None, bogus=1),
     "OrvoPrefixTrie.__new__() got an unexpected keyword argument 'bogus'"),
]


@pytest.mark.parametrize("call,message", MESSAGE_CASES)
def test_binding_messages_in_literal_call_forms(call, message):
    with pytest.raises(TypeError) as info:
        call(_trie())
    assert type(info.value) is TypeError
    assert info.value.args == (message,)


def test_a_name_without_utf8_form_fails_as_the_interpreter_encodes_it():
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
        _trie().insert("a", 1.0, None, **{"\ud800": 1})


# The method definition behind a function or method descriptor, read from
# CPython's object layout: PyCFunctionObject holds its PyMethodDef pointer
# after the object header, PyMethodDescrObject after three more pointers.
_LAYOUT_KNOWN = (sys.implementation.name == "cpython"
                 and not hasattr(sys, "gettotalrefcount")
                 and not sysconfig.get_config_var("Py_GIL_DISABLED"))


def _flags(obj, def_slot):
    ptr = ctypes.sizeof(ctypes.c_void_p)
    method_def = ctypes.c_void_p.from_address(id(obj) + def_slot * ptr).value
    return ctypes.c_int.from_address(method_def + 2 * ptr).value


@pytest.mark.skipif(not _LAYOUT_KNOWN, reason="object layout of a release CPython build")
def test_calling_convention_follows_the_running_interpreter():
    keywords, varargs, fastcall = 0x0002, 0x0001, 0x0080
    expected = (fastcall if sys.version_info >= (3, 10) else varargs) | keywords
    functions = [getattr(vc, n) for n in vc.__all__ if n.startswith("orvo_")]
    methods = [d for cls in (vc.OrvoPrefixTrie, vc.OrvoTokenizer)
               for d in vars(cls).values() if type(d).__name__ == "method_descriptor"]
    assert len(functions) == 16 and len(methods) == 10
    assert len(set([_flags(f, 2) for f in functions] + [_flags(m, 5) for m in methods])) == 1
    assert _flags(functions[0], 2) == expected
    assert _flags(methods[0], 5) == expected
