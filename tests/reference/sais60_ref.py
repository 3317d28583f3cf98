#!/usr/bin/env python3
"""Independent reference codec for SAIS60 compressed streams.

This module is a second, deliberately separate implementation of the
SAIS60 stream format, used by the C++ test suite to cross-check the
production decoder and encoder.  It is written for clarity, with one class
per adaptive model, and uses only the Python standard library.

Command line:

  sais60_ref.py decode [--seed N] IN OUT
      Descramble IN with seed N (0 = plain), decode it and write OUT.
      Exit status 0 on success; 1 on a malformed stream (bad magic, input
      ending before the end token, a pair token naming a pair entry that was
      never stored), with a one-line message on stderr.  On failure OUT
      holds what the window had flushed before the fault, like the
      production decoder's destination.

  sais60_ref.py gen --rng N [--set small|large] [--tokens K] [--seed S]
                    [--bias-flush] STREAM EXPECTED
      Generate a random valid stream by running the encoder side of the
      models in step with the decoder, write it to STREAM (scrambled with
      seed S) and its decoded bytes to EXPECTED.  Deterministic for a given
      set of options.

  sais60_ref.py selfcheck
      Check the worked examples and round-trip random streams.

The stream is a sequence of bit fields read most significant bit first:
the magic "SAIS60", one mode bit (0 small set, 1 large set), then tokens
coded by an adaptive prefix code, each followed by its extra bits; in the
large set a block flag precedes the token at every check point, and a
flag of 0 introduces a stored block of raw bytes.
"""

from __future__ import annotations

import argparse
import random
import sys
from dataclasses import dataclass

MAGIC = b"SAIS60"

# Token numbers.
TOKEN_END = 0
TOKEN_RESET = 1
TOKEN_LITERAL_FIRST = 2   # 2..7: literal, byte rank class t - 2
TOKEN_PHRASE_FIRST = 8    # 8..12: phrase, phrase rank class t - 8
TOKEN_MATCH_FIRST = 13    # 13..28: match, 13 + 4 * distance class + length class
TOKEN_PAIR_FIRST = 29     # 29..32: pair, pair rank class t - 29
TOKEN_COUNT = 33

# Token kinds of the current token.
LITERAL, MATCH, PHRASE, PAIR = 0, 1, 2, 3

# Token coder.
NODE_COUNT = 65
ROOT_NODE = 64
LEAF_MARK = 0x4000
HISTORY_SIZE = 512

# Bit reader.
INPUT_BLOCK_SIZE = 4096

# Output window.
PENDING_SIZE = 8192
WINDOW_BUFFER_SIZE = 24960 + PENDING_SIZE

# Match lengths.
LENGTH_CLASS_BITS = (1, 2, 4, 7)
LENGTH_CLASS_BASE = (0, 2, 6, 22)
MIN_MATCH_LENGTH = 4

# Byte rank classes; the last base is the end of the list.
BYTE_CLASS_BASE = (0, 8, 16, 32, 64, 128, 256)
BYTE_CLASS_BITS = (3, 3, 4, 5, 6, 7)
BYTE_COUNTED_RANKS = 128

# Pair rank classes; the last base is the end of the pair region.
PAIR_CLASS_BASE = (0, 8, 24, 56, 184)
PAIR_CLASS_BITS = (3, 4, 5, 7)
PAIR_COUNT = 184

PHRASE_COUNTED_RANKS = 2496
MAX_STRING = 255

STORED_COUNT_BITS = 11
CHECK_INTERVAL = 500


class MalformedStream(Exception):
    """The input is not a well-formed SAIS60 stream."""


@dataclass(frozen=True)
class StreamParams:
    name: str
    window_size: int
    distance_class_bits: tuple[int, ...]
    distance_class_base: tuple[int, ...]
    phrase_region_size: int
    phrase_class_bits: tuple[int, ...]
    phrase_class_base: tuple[int, ...]  # five first ranks, then the region end
    block_flags: bool

    @property
    def entry_count(self) -> int:
        return self.phrase_region_size + PAIR_COUNT


SMALL = StreamParams(
    name="small",
    window_size=9600,
    distance_class_bits=(7, 8, 10, 13),
    distance_class_base=(0, 128, 384, 1408),
    phrase_region_size=5568,
    phrase_class_bits=(6, 7, 8, 10, 12),
    phrase_class_base=(0, 64, 192, 448, 1472, 5568),
    block_flags=False,
)

LARGE = StreamParams(
    name="large",
    window_size=24960,
    distance_class_bits=(7, 8, 13, 14),
    distance_class_base=(0, 128, 384, 8576),
    phrase_region_size=10688,
    phrase_class_bits=(6, 7, 8, 11, 13),
    phrase_class_base=(0, 64, 192, 448, 2496, 10688),
    block_flags=True,
)


# ---------------------------------------------------------------------------
# Scrambler

def scramble(data: bytes, state: int) -> tuple[bytes, int]:
    """XOR data with the keystream of state; returns (bytes, next state).

    A state of 0 means plain: the data comes back unchanged and the state
    stays 0.  Applying the same call twice gives the data back.
    """
    state &= 0xFFFFFFFF
    if state == 0:
        return bytes(data), 0
    out = bytearray(data)
    for i in range(len(out)):
        out[i] ^= (state >> 20) & 0xFF
        state = (((state ^ (state >> 3)) << 12) | (state >> 20)) & 0xFFFFFFFF
    return bytes(out), state


# ---------------------------------------------------------------------------
# Bits

class BitReader:
    """Hands out the input's bits MSB first, in groups of 1..14.

    The input is served in 4096-byte blocks; a block is fetched only when a
    bit beyond the current one is needed.  Running out of input raises
    MalformedStream.
    """

    def __init__(self, data: bytes):
        self._data = data
        self._next_block = 0
        self.buffer = b""
        self.fill = 0
        self._refill_buffer()
        self.index = -1
        self.bits_left = 0

    def _refill_buffer(self) -> None:
        start = self._next_block
        self.buffer = self._data[start:start + INPUT_BLOCK_SIZE]
        self.fill = len(self.buffer)
        self._next_block = start + self.fill

    def read_bits(self, n: int) -> int:
        need = n
        acc = 0
        while True:
            if self.bits_left == 0:
                self.index += 1
                if self.index == self.fill:
                    self._refill_buffer()
                    if self.fill == 0:
                        raise MalformedStream("input ends before the end token")
                    self.index = 0
                self.bits_left = 8
            unread = self.buffer[self.index] & ((1 << self.bits_left) - 1)
            if need <= self.bits_left:
                self.bits_left -= need
                return (acc << need) + (unread >> self.bits_left)
            acc = (acc << self.bits_left) + unread
            need -= self.bits_left
            self.bits_left = 0


class BitWriter:
    """Collects bit fields MSB first; the last byte is padded with zeros."""

    def __init__(self):
        self._out = bytearray()
        self._acc = 0
        self._count = 0

    def write(self, value: int, n: int) -> None:
        if value < 0 or value >> n:
            raise ValueError(f"value {value} does not fit in {n} bits")
        self._acc = (self._acc << n) | value
        self._count += n
        while self._count >= 8:
            self._count -= 8
            self._out.append((self._acc >> self._count) & 0xFF)
        self._acc &= (1 << self._count) - 1

    def getvalue(self) -> bytes:
        out = bytearray(self._out)
        if self._count:
            out.append((self._acc << (8 - self._count)) & 0xFF)
        return bytes(out)


# ---------------------------------------------------------------------------
# Token coder

class TokenCoder:
    """Adaptive prefix code over the 33 tokens, following a 512-token history.

    Node positions 0..64 each have a place-bound parent link; weights and
    children are contents that move when two positions are exchanged.  The
    sibling list runs through the positions in ascending weight order.
    """

    def __init__(self):
        self.reset()

    def reset(self) -> None:
        self.history_index = -1
        self.history_full = False
        self.history = [0] * HISTORY_SIZE
        weight = [0] * NODE_COUNT
        child0 = [0] * NODE_COUNT
        child1 = [0] * NODE_COUNT
        parent = [0] * NODE_COUNT  # every position unavailable to start with
        list_prev = [-1] * NODE_COUNT
        list_next = [-1] * NODE_COUNT
        leaf = [0] * TOKEN_COUNT
        for t in range(TOKEN_COUNT):
            weight[t] = 1
            child0[t] = child1[t] = LEAF_MARK + t
            parent[t] = -1
            leaf[t] = t
            list_prev[t] = t - 1
            list_next[t] = t + 1 if t + 1 < TOKEN_COUNT else -1

        def take_lightest() -> int:
            best, best_weight = -1, 1000
            for pos in range(NODE_COUNT - 1):
                if parent[pos] == -1 and weight[pos] < best_weight:
                    best, best_weight = pos, weight[pos]
            return best

        for j in range(TOKEN_COUNT, NODE_COUNT):
            first = take_lightest()
            child0[j] = first
            parent[first] = j
            second = take_lightest()
            child1[j] = second
            parent[second] = j
            weight[j] = weight[first] + weight[second]
            parent[j] = -1
            # Insert behind every position of equal or smaller weight.
            before, pos = -1, 0
            while pos != -1 and weight[pos] <= weight[j]:
                before, pos = pos, list_next[pos]
            list_prev[j] = before
            list_next[j] = pos
            if before != -1:
                list_next[before] = j
            if pos != -1:
                list_prev[pos] = j

        self.weight, self.child0, self.child1 = weight, child0, child1
        self.parent, self.list_prev, self.list_next = parent, list_prev, list_next
        self.leaf_of_token = leaf

    def _advance_history(self) -> None:
        self.history_index += 1
        if self.history_index == HISTORY_SIZE:
            self.history_index = 0
            self.history_full = True

    def decode(self, reader: BitReader) -> int:
        self._advance_history()
        child0, child1 = self.child0, self.child1
        pos = ROOT_NODE
        while True:
            pos = child1[pos] if reader.read_bits(1) else child0[pos]
            if child0[pos] >= LEAF_MARK:
                break
        token = child0[pos] - LEAF_MARK
        self._update(token)
        self.history[self.history_index] = token
        return token

    def code_word(self, token: int) -> str:
        """The bits from the root to the token's leaf, as a '0'/'1' string."""
        bits = []
        pos = self.leaf_of_token[token]
        while pos != ROOT_NODE:
            bits.append("1" if pos & 1 else "0")
            pos = self.parent[pos]
        return "".join(reversed(bits))

    def encode(self, token: int, writer: BitWriter) -> None:
        self._advance_history()
        for bit in self.code_word(token):
            writer.write(1 if bit == "1" else 0, 1)
        self._update(token)
        self.history[self.history_index] = token

    def _exchange(self, a: int, b: int, new_weight: int) -> None:
        weight, parent, leaf = self.weight, self.parent, self.leaf_of_token
        weight[a] = weight[b]
        weight[b] = new_weight
        for field in (self.child0, self.child1):
            x = field[a]
            if x < LEAF_MARK:
                parent[x] = b
            else:
                leaf[x - LEAF_MARK] = b
            y = field[b]
            field[b] = x
            if y < LEAF_MARK:
                parent[y] = a
            else:
                leaf[y - LEAF_MARK] = a
            field[a] = y

    def _update(self, token: int) -> None:
        weight, parent = self.weight, self.parent
        list_next, list_prev = self.list_next, self.list_prev

        cur = self.leaf_of_token[token]
        while cur != -1:
            weight[cur] += 1
            w = weight[cur]
            nxt = list_next[cur]
            if nxt != -1 and weight[nxt] < w:
                target = nxt
                while list_next[target] != -1 and weight[list_next[target]] < w:
                    target = list_next[target]
                self._exchange(cur, target, w)
                cur = target
            cur = parent[cur]

        if not self.history_full:
            return
        leaving = self.history[self.history_index]
        cur = self.leaf_of_token[leaving]
        while cur != -1:
            weight[cur] -= 1
            w = weight[cur]
            prv = list_prev[cur]
            if prv != -1 and weight[prv] > w:
                target = prv
                while list_prev[target] != -1 and weight[list_prev[target]] > w:
                    target = list_prev[target]
                self._exchange(cur, target, w)
                cur = target
            cur = parent[cur]


# ---------------------------------------------------------------------------
# Class sweep shared by the byte rank list and both phrase table regions

def class_sweep(cursor: list[int], hits: list[int], base, d: int) -> int:
    """Advance class d's cursor cyclically to the first rank of count 0.

    Each rank passed over on the way loses one from its count.
    """
    pos = cursor[d]
    first, end = base[d], base[d + 1]
    while True:
        pos += 1
        if pos == end:
            pos = first
        if hits[pos] == 0:
            cursor[d] = pos
            return pos
        hits[pos] -= 1


def class_table(base) -> list[int]:
    table = []
    for k in range(len(base) - 1):
        table.extend([k] * (base[k + 1] - base[k]))
    return table


# ---------------------------------------------------------------------------
# Byte rank list

class ByteRankList:
    """The 256 byte values in adaptive order; literals name a rank."""

    CLASS_OF_RANK = class_table(BYTE_CLASS_BASE)

    def __init__(self):
        self.reset()

    def reset(self) -> None:
        self.cursor = [BYTE_CLASS_BASE[k] - 1 for k in range(5)]
        self.rank_to_byte = list(range(256))
        self.byte_to_rank = list(range(256))
        self.hit = [0] * BYTE_COUNTED_RANKS

    def promote(self, b: int) -> None:
        r = self.byte_to_rank[b]
        k = self.CLASS_OF_RANK[r]
        hit = self.hit
        if k == 0:
            hit[r] = min(hit[r] + 1, 10)
            return
        if k < 5:
            hit[r] = 2 * k
        v = class_sweep(self.cursor, hit, BYTE_CLASS_BASE, k - 1)
        displaced = self.rank_to_byte[v]
        self.rank_to_byte[v] = b
        self.rank_to_byte[r] = displaced
        self.byte_to_rank[b] = v
        self.byte_to_rank[displaced] = r


# ---------------------------------------------------------------------------
# Phrase table

class PhraseTable:
    """Remembered strings: a phrase region and a 184-entry pair region.

    Also holds the capture state of the model update, which its reset
    clears.  Resetting the token coder along with it is the owner's job.
    """

    PAIR_CLASS_OF_RANK = class_table(PAIR_CLASS_BASE)

    def __init__(self, params: StreamParams):
        self.params = params
        self.P = params.phrase_region_size
        self.capture_buffer = b""
        self.reset()
        self.reset_pairs()

    # -- resets --

    def reset(self) -> None:
        P, E = self.P, self.params.entry_count
        self.first_byte = [0] * E
        self.tail: list[bytes] = [b""] * E
        self.keep_count = [0] * E
        self.rank_to_entry = list(range(E))
        self.entry_to_rank = list(range(P)) + list(range(PAIR_COUNT))
        self.phrase_hit = [0] * PHRASE_COUNTED_RANKS
        self.phrase_cursor = [self.params.phrase_class_base[k] - 1 for k in range(4)]
        self.last_slot = -1
        self.prev_length = 0
        self.captured_length = 0

    def reset_pairs(self) -> None:
        self.pair_cursor = [PAIR_CLASS_BASE[k] - 1 for k in range(4)]
        self.pair_hit = [0] * PAIR_COUNT

    # -- lookups --

    def phrase_class(self, rank: int) -> int:
        base = self.params.phrase_class_base
        for k in (1, 2, 3, 4):
            if rank < base[k]:
                return k - 1
        return 4

    def phrase_entry_at(self, rank: int) -> int:
        return self.rank_to_entry[rank]

    def pair_entry_at(self, pair_rank: int) -> int:
        return self.rank_to_entry[self.P + pair_rank]

    def string_of(self, entry: int) -> bytes:
        return bytes((self.first_byte[entry],)) + self.tail[entry]

    def tail_length(self, entry: int) -> int:
        return len(self.tail[entry])

    # -- promotions --

    def promote_pair(self, entry: int) -> None:
        q = self.entry_to_rank[entry]
        k = self.PAIR_CLASS_OF_RANK[q]
        if k == 0:
            self.pair_hit[q] = min(self.pair_hit[q] + 1, 10)
            return
        self.pair_hit[q] = 2 * k
        v = class_sweep(self.pair_cursor, self.pair_hit, PAIR_CLASS_BASE, k - 1)
        P = self.P
        displaced = self.rank_to_entry[P + v]
        self.rank_to_entry[P + v] = entry
        self.rank_to_entry[P + q] = displaced
        self.entry_to_rank[entry] = v
        self.entry_to_rank[displaced] = q

    def promote_phrase(self, entry: int) -> None:
        r = self.entry_to_rank[entry]
        k = self.phrase_class(r)
        if k == 0:
            self.phrase_hit[r] = min(self.phrase_hit[r] + 1, 10)
            return
        if k < 4:
            self.phrase_hit[r] = 2 * k
        v = class_sweep(self.phrase_cursor, self.phrase_hit,
                        self.params.phrase_class_base, k - 1)
        displaced = self.rank_to_entry[v]
        self.rank_to_entry[v] = entry
        self.rank_to_entry[r] = displaced
        self.entry_to_rank[entry] = v
        self.entry_to_rank[displaced] = r

    # -- store --

    def store(self, string: bytes, protected: int | None) -> int:
        """Write a string of 2..255 bytes over a chosen entry; returns it."""
        length = len(string)
        if length == 2:
            q = class_sweep(self.pair_cursor, self.pair_hit, PAIR_CLASS_BASE, 3)
            entry = self.rank_to_entry[self.P + q]
        else:
            keep = self.keep_count
            s = self.last_slot
            while True:
                s += 1
                if s == self.P:
                    s = 0
                if keep[s] > 0:
                    keep[s] -= 1
                elif s != protected:
                    break
            entry = s
        self.first_byte[entry] = string[0]
        self.tail[entry] = bytes(string[1:])
        if length != 2:
            self.last_slot = entry
        return entry


# ---------------------------------------------------------------------------
# Output window

class OutputWindow:
    """History of window_size bytes followed by an 8192-byte pending area."""

    def __init__(self, window_size: int, sink):
        self.buf = bytearray(WINDOW_BUFFER_SIZE)
        self.size = window_size
        self.write_position = window_size
        self.sink = sink

    def flush(self) -> None:
        W, p = self.size, self.write_position
        buf = self.buf
        buf[0:W] = buf[p - W:p]
        self.sink(bytes(buf[W:p]))
        self.write_position = W


# ---------------------------------------------------------------------------
# The stream engine: every model in step, driven by a source of field values

class StreamEngine:
    """All decoder state of one stream and the work done for each token.

    The source supplies field values: a decoder reads them from bits, an
    encoder chooses them and writes their bits.  Either way the engine does
    the same model work, which keeps both sides in step.
    """

    def __init__(self, params: StreamParams, sink):
        self.params = params
        self.coder = TokenCoder()
        self.byte_ranks = ByteRankList()
        self.phrases = PhraseTable(params)
        self.window = OutputWindow(params.window_size, sink)
        self.bytes_out = 0
        # The current token.
        self.token_kind = LITERAL
        self.token_length = 0
        self.token_entry = 0
        self.match_distance = 0

    def reset_tables(self) -> None:
        """Phrase table, token coder and pair region back to their start."""
        self.phrases.reset()
        self.coder.reset()
        self.phrases.reset_pairs()

    # -- stored block --

    def stored_block(self, source) -> None:
        self.reset_tables()
        count = source.field(STORED_COUNT_BITS, "count")
        window = self.window
        limit = window.size + PENDING_SIZE
        for _ in range(count):
            if window.write_position + 1 > limit:
                window.flush()
            b = source.field(8, "byte")
            window.buf[window.write_position] = b
            window.write_position += 1
            self.bytes_out += 1
            self.byte_ranks.promote(b)

    # -- tokens 2..32 --

    def byte_token(self, token: int, source) -> None:
        params, phrases = self.params, self.phrases
        if token < TOKEN_PHRASE_FIRST:
            k = token - TOKEN_LITERAL_FIRST
            rank = BYTE_CLASS_BASE[k] + source.field(BYTE_CLASS_BITS[k], "extra")
            self.token_kind = LITERAL
            self.token_entry = self.byte_ranks.rank_to_byte[rank]
            self.token_length = 1
        elif token < TOKEN_MATCH_FIRST:
            k = token - TOKEN_PHRASE_FIRST
            rank = params.phrase_class_base[k] + source.field(params.phrase_class_bits[k], "extra")
            entry = phrases.phrase_entry_at(rank)
            self.token_kind = PHRASE
            self.token_entry = entry
            self.token_length = phrases.tail_length(entry) + 1
        elif token < TOKEN_PAIR_FIRST:
            d = (token - TOKEN_MATCH_FIRST) >> 2
            l = (token - TOKEN_MATCH_FIRST) & 3
            v = source.field(params.distance_class_bits[d], "extra")
            u = source.field(LENGTH_CLASS_BITS[l], "extra")
            self.token_kind = MATCH
            self.match_distance = params.distance_class_base[d] + v + 1
            self.token_length = LENGTH_CLASS_BASE[l] + u + MIN_MATCH_LENGTH
        else:
            k = token - TOKEN_PAIR_FIRST
            q = PAIR_CLASS_BASE[k] + source.field(PAIR_CLASS_BITS[k], "extra")
            entry = phrases.pair_entry_at(q)
            if phrases.tail_length(entry) != 1:
                raise MalformedStream(f"pair token names pair rank {q}, which holds no pair")
            self.token_kind = PAIR
            self.token_entry = entry
            self.token_length = 2

        window = self.window
        if window.write_position + self.token_length > window.size + PENDING_SIZE:
            window.flush()
        self._place()
        self._model_update()
        window.write_position += self.token_length
        self.bytes_out += self.token_length

    def _place(self) -> None:
        buf = self.window.buf
        p = self.window.write_position
        n = self.token_length
        kind = self.token_kind
        if kind == LITERAL:
            buf[p] = self.token_entry
        elif kind == MATCH:
            d = self.match_distance
            if d >= n:
                buf[p:p + n] = buf[p - d:p - d + n]
            else:
                for i in range(p, p + n):
                    buf[i] = buf[i - d]
        else:
            phrases = self.phrases
            e = self.token_entry
            if phrases.keep_count[e] < 30:
                phrases.keep_count[e] += 3
            buf[p + 1:p + n] = phrases.tail[e]
            buf[p] = phrases.first_byte[e]

    def _model_update(self) -> None:
        phrases = self.phrases
        buf = self.window.buf
        p = self.window.write_position
        n = self.token_length
        kind = self.token_kind

        if kind == PAIR:
            phrases.promote_pair(self.token_entry)

        promote = self.byte_ranks.promote
        for i in range(p, p + n):
            promote(buf[i])

        if kind == MATCH:
            phrases.captured_length = n
            phrases.capture_buffer = bytes(buf[p:p + n])
            phrases.store(phrases.capture_buffer, None)
        else:
            q = phrases.prev_length
            if q == 0 or q == MAX_STRING:
                phrases.captured_length = 0
            else:
                m = min(q + n, MAX_STRING)
                candidate = bytes(buf[p - q:p - q + m])
                if phrases.captured_length == m and phrases.capture_buffer[:m] == candidate:
                    phrases.captured_length = 0
                else:
                    phrases.captured_length = m
                    phrases.capture_buffer = candidate
                    protected = self.token_entry if kind == PHRASE else None
                    phrases.store(candidate, protected)

        phrases.prev_length = n

        if kind == PHRASE:
            phrases.promote_phrase(self.token_entry)
        elif kind == MATCH:
            phrases.promote_phrase(phrases.last_slot)

    def finish(self) -> None:
        if self.window.write_position != self.window.size:
            self.window.flush()


def run_stream(source, sink) -> StreamEngine:
    """Run one stream from its magic to its end token.

    `source` supplies every field (see BitSource and the encoding sources);
    `sink` receives each flushed piece of output.
    """
    for expected in MAGIC:
        if source.field(8, "magic") != expected:
            raise MalformedStream("bad magic")
    params = LARGE if source.field(1, "mode") else SMALL
    engine = StreamEngine(params, sink)
    source.begin(engine)

    run_counter = CHECK_INTERVAL - 1
    while True:
        run_counter += 1
        if run_counter == CHECK_INTERVAL:
            if not params.block_flags:
                run_counter = 0
            elif source.field(1, "flag"):
                run_counter = 0
            else:
                engine.stored_block(source)
                run_counter = CHECK_INTERVAL - 1
                continue
        token = source.token(engine.coder)
        if token == TOKEN_END:
            break
        if token == TOKEN_RESET:
            engine.reset_tables()
            run_counter = CHECK_INTERVAL - 1
            continue
        engine.byte_token(token, source)
    engine.finish()
    return engine


class BitSource:
    """Field values read from a descrambled stream."""

    def __init__(self, data: bytes):
        self.reader = BitReader(data)

    def field(self, n: int, what: str) -> int:
        return self.reader.read_bits(n)

    def token(self, coder: TokenCoder) -> int:
        return coder.decode(self.reader)

    def begin(self, engine: StreamEngine) -> None:
        pass


def decode_bytes(data: bytes, seed: int = 0) -> bytes:
    """Descramble and decode a whole stream; raises MalformedStream."""
    plain, _ = scramble(data, seed)
    out = bytearray()
    run_stream(BitSource(plain), out.extend)
    return bytes(out)


# ---------------------------------------------------------------------------
# Encoding side

class EncodingSource:
    """Field values chosen by a subclass and written as bits.

    Subclasses provide `choose(n, what)` for plain fields and
    `choose_token()` returning (token, extra values) for each token.
    """

    def __init__(self, large: bool):
        self.large = large
        self.writer = BitWriter()
        self.engine: StreamEngine | None = None
        self._magic = iter(MAGIC)
        self._extras: list[int] = []
        self.token_counts = [0] * TOKEN_COUNT

    def begin(self, engine: StreamEngine) -> None:
        self.engine = engine

    def field(self, n: int, what: str) -> int:
        if what == "magic":
            value = next(self._magic)
        elif what == "mode":
            value = 1 if self.large else 0
        elif what == "extra":
            value = self._extras.pop(0)
        else:
            value = self.choose(n, what)
        self.writer.write(value, n)
        return value

    def token(self, coder: TokenCoder) -> int:
        if self._extras:
            raise AssertionError("extra values left over from the previous token")
        token, extras = self.choose_token()
        self._extras = list(extras)
        self.token_counts[token] += 1
        coder.encode(token, self.writer)
        return token

    def choose(self, n: int, what: str) -> int:
        raise NotImplementedError

    def choose_token(self) -> tuple[int, list[int]]:
        raise NotImplementedError


class ScriptedSource(EncodingSource):
    """Encodes a fixed list of tokens; check points always say 'no block'."""

    def __init__(self, large: bool, tokens):
        super().__init__(large)
        self._tokens = list(tokens)

    def choose(self, n: int, what: str) -> int:
        if what == "flag":
            return 1
        raise AssertionError(f"scripted stream has no {what} field")

    def choose_token(self):
        token, *extras = self._tokens.pop(0)
        return token, extras


def encode_script(large: bool, tokens) -> bytes:
    source = ScriptedSource(large, tokens)
    run_stream(source, lambda piece: None)
    return source.writer.getvalue()


class RandomStreamSource(EncodingSource):
    """Chooses random valid tokens, keeping a shadow copy of the output.

    Every token number occurs: literals of each byte rank class, matches of
    each distance and length class (never reaching before the stream's
    first byte), phrases of each class (stored entries, now and then a
    never-stored one), stored pairs, resets and, in the large set, stored
    blocks of assorted sizes.  With flush bias, token lengths are steered
    to end exactly at the pending area's end, or one byte past it.
    """

    KIND_WEIGHTS = (("literal", 36), ("match", 30), ("phrase", 22), ("pair", 12))

    def __init__(self, rng: random.Random, large: bool, tokens: int, bias_flush: bool):
        super().__init__(large)
        self.rng = rng
        self.budget = tokens
        self.emitted = 0
        self.bias = 0.5 if bias_flush else 0.03
        self.shadow = bytearray()
        self.after_block = False
        self.stored_counts: list[int] = []
        self.flush_hits = 0
        self.max_slot = -1
        # A long run without resets lets the phrase table fill its worst class;
        # later on one reset token and one chain of stored blocks (the first
        # two of 2047 and 0 bytes) always come.
        self.forced_block = int(tokens * rng.uniform(0.5, 0.7)) if tokens >= 50 else -1
        self.forced_reset = int(tokens * rng.uniform(0.75, 0.95)) if tokens >= 50 else -1
        self.first_counts = [2047, 0]
        self._kinds = [k for k, _ in self.KIND_WEIGHTS]
        self._weights = [w for _, w in self.KIND_WEIGHTS]

    # -- plain fields --

    def choose(self, n: int, what: str) -> int:
        rng = self.rng
        if what == "flag":
            # Stored blocks come now and then, sometimes several in a row.
            p_block = 0.35 if self.after_block else 0.12
            forced = 0 <= self.forced_block <= self.emitted
            if forced:
                self.forced_block = -1
            # The first chain carries on until both of its sizes are out.
            forced = forced or (self.after_block and len(self.first_counts) == 1)
            self.after_block = self.emitted < self.budget and (forced or rng.random() < p_block)
            return 0 if self.after_block else 1
        if what == "count":
            roll = rng.random()
            if self.first_counts:
                count = self.first_counts.pop(0)
            elif roll < 0.15:
                count = 0
            elif roll < 0.30:
                count = 2047
            elif roll < 0.40:
                count = 1
            else:
                count = rng.randint(2, 2046)
            self.stored_counts.append(count)
            return count
        if what == "byte":
            b = rng.randrange(256) if rng.random() < 0.5 else rng.choice(b"stored block ")
            self.shadow.append(b)
            return b
        raise AssertionError(what)

    # -- tokens --

    def choose_token(self):
        if self.emitted >= self.budget:
            return TOKEN_END, []
        self.emitted += 1
        if self.emitted == self.forced_reset or self.rng.random() < 0.0002:
            return TOKEN_RESET, []

        engine = self.engine
        self.max_slot = max(self.max_slot, engine.phrases.last_slot)
        if engine.phrases.last_slot == -1:
            self.max_slot = -1
        window = engine.window
        room = window.size + PENDING_SIZE - window.write_position
        if room <= 154 and self.rng.random() < self.bias:
            length = room + self.rng.choice((0, 1))
            planned = self._token_of_length(length)
            if planned is not None:
                self.flush_hits += 1
                return planned

        for _ in range(8):
            kind = self.rng.choices(self._kinds, self._weights)[0]
            planned = getattr(self, "_" + kind)()
            if planned is not None:
                return planned
        return self._literal()

    def _token_of_length(self, length: int):
        if length == 1:
            return self._literal()
        if length == 2:
            return self._pair()
        if MIN_MATCH_LENGTH <= length <= 153:
            return self._match(length)
        return self._phrase_of_length(length)

    def _literal(self):
        k = self.rng.randrange(6)
        v = self.rng.randrange(1 << BYTE_CLASS_BITS[k])
        b = self.engine.byte_ranks.rank_to_byte[BYTE_CLASS_BASE[k] + v]
        self.shadow.append(b)
        return TOKEN_LITERAL_FIRST + k, [v]

    def _match(self, length: int | None = None):
        params = self.engine.params
        produced = len(self.shadow)
        classes = [d for d in range(4) if params.distance_class_base[d] + 1 <= produced]
        if not classes:
            return None
        d = self.rng.choice(classes)
        base = params.distance_class_base[d]
        top = min(1 << params.distance_class_bits[d], produced - base)
        if self.rng.random() < 0.3:
            v = self.rng.randrange(min(top, 8))  # short distances overlap the copy
        else:
            v = self.rng.randrange(top)
        distance = base + v + 1
        if length is None:
            l = self.rng.randrange(4)
            u = self.rng.randrange(1 << LENGTH_CLASS_BITS[l])
            length = LENGTH_CLASS_BASE[l] + u + MIN_MATCH_LENGTH
        else:
            l = max(c for c in range(4) if LENGTH_CLASS_BASE[c] + MIN_MATCH_LENGTH <= length)
            u = length - LENGTH_CLASS_BASE[l] - MIN_MATCH_LENGTH
        shadow = self.shadow
        for _ in range(length):
            shadow.append(shadow[-distance])
        return TOKEN_MATCH_FIRST + 4 * d + l, [v, u]

    def _phrase_at(self, rank: int):
        params, phrases = self.engine.params, self.engine.phrases
        k = phrases.phrase_class(rank)
        entry = phrases.phrase_entry_at(rank)
        self.shadow += phrases.string_of(entry)
        return TOKEN_PHRASE_FIRST + k, [rank - params.phrase_class_base[k]]

    def _phrase(self):
        rng = self.rng
        params, phrases = self.engine.params, self.engine.phrases
        base = params.phrase_class_base
        if rng.random() < 0.03:
            # A never-stored (or emptied) entry: legal, yields the byte 0.
            for _ in range(10):
                rank = rng.randrange(params.phrase_region_size)
                if phrases.tail_length(phrases.phrase_entry_at(rank)) == 0:
                    return self._phrase_at(rank)
            return None
        k = rng.randrange(5)
        for _ in range(24):
            rank = rng.randrange(base[k], base[k + 1])
            if phrases.tail_length(phrases.phrase_entry_at(rank)) > 0:
                return self._phrase_at(rank)
        if self.max_slot < 0:
            return None
        for _ in range(24):
            entry = rng.randint(0, self.max_slot)
            if phrases.tail_length(entry) > 0:
                return self._phrase_at(phrases.entry_to_rank[entry])
        return None

    def _phrase_of_length(self, length: int):
        phrases = self.engine.phrases
        for _ in range(64):
            if self.max_slot < 0:
                return None
            entry = self.rng.randint(0, self.max_slot)
            if phrases.tail_length(entry) + 1 == length:
                return self._phrase_at(phrases.entry_to_rank[entry])
        return None

    def _pair(self):
        phrases = self.engine.phrases
        stored = [q for q in range(PAIR_COUNT) if phrases.tail_length(phrases.pair_entry_at(q)) == 1]
        if not stored:
            return None
        q = self.rng.choice(stored)
        self.shadow += phrases.string_of(phrases.pair_entry_at(q))
        k = PAIR_CLASS_OF_RANK[q]
        return TOKEN_PAIR_FIRST + k, [q - PAIR_CLASS_BASE[k]]


PAIR_CLASS_OF_RANK = PhraseTable.PAIR_CLASS_OF_RANK


@dataclass
class GeneratedStream:
    stream: bytes          # plain (unscrambled) stream bytes
    expected: bytes        # decoded output
    token_counts: list[int]
    stored_counts: list[int]
    flush_hits: int


def generate(rng_seed: int, large: bool, tokens: int, bias_flush: bool) -> GeneratedStream:
    """Generate a random valid stream; deterministic for its arguments."""
    rng = random.Random(rng_seed)
    source = RandomStreamSource(rng, large, tokens, bias_flush)
    out = bytearray()
    run_stream(source, out.extend)
    if bytes(out) != bytes(source.shadow):
        raise AssertionError("window output differs from the generator's shadow copy")
    return GeneratedStream(source.writer.getvalue(), bytes(out), source.token_counts,
                           source.stored_counts, source.flush_hits)


# ---------------------------------------------------------------------------
# Self check

def _check(cond: bool, what: str, failures: list[str]) -> None:
    if not cond:
        failures.append(what)


def _initial_code_word(t: int) -> str:
    if t == TOKEN_END:
        return "111110"
    if t == TOKEN_RESET:
        return "111111"
    return format(t - 2, "05b")


def _check_bits(failures: list[str]) -> None:
    r = BitReader(bytes([0xB4, 0x5F]))
    got = (r.read_bits(3), r.read_bits(7), r.read_bits(6), r.bits_left)
    _check(got == (5, 81, 31, 0), f"read_bits over B4 5F gave {got}", failures)

    r = BitReader(bytes([0xA5, 0x3C, 0xFF]))
    r.read_bits(1)
    got = (r.read_bits(14), r.bits_left)
    _check(got == (0x253C >> 1, 1), f"14-bit read with 7 left gave {got}", failures)

    r = BitReader(bytes([0x01, 0xC3, 0x80]))
    r.read_bits(7)
    got = (r.read_bits(9), r.bits_left, r.index)
    _check(got == (0x1C3, 0, 1), f"9-bit read with 1 left gave {got}", failures)

    # Seed 1 by hand: states 1, 0x1000, 0x01200000, 0x40000012; key bytes
    # are bits 20..27 of each state.
    got = scramble(bytes(3), 1)
    _check(got == (b"\x00\x00\x12", 0x40000012), f"keystream of seed 1: {got}", failures)

    data = bytes(range(256)) * 40
    for seed in (1, 0xDEADBEEF, 0x80000000):
        whole, end_state = scramble(data, seed)
        pieces, state = bytearray(), seed
        for i in range(0, len(data), 977):
            piece, state = scramble(data[i:i + 977], state)
            pieces += piece
        _check(bytes(pieces) == whole and state == end_state,
               f"scrambling in pieces differs (seed {seed:#x})", failures)
        _check(scramble(whole, seed)[0] == data, f"scramble is not its own inverse ({seed:#x})", failures)
        _check(whole != data and end_state != 0, f"seed {seed:#x} does not scramble", failures)
    _check(scramble(data, 0) == (data, 0), "state 0 must leave data plain", failures)


def _check_token_coder(failures: list[str]) -> None:
    c = TokenCoder()
    words = [c.code_word(t) for t in range(TOKEN_COUNT)]
    _check(words == [_initial_code_word(t) for t in range(TOKEN_COUNT)],
           "initial code words", failures)
    _check(c.weight[33:] == [2] * 16 + [3] + [4] * 7 + [5] + [8] * 3 + [9, 16, 17, 33],
           "initial internal weights", failures)

    def words_after(tokens):
        coder = TokenCoder()
        for t in tokens:
            coder.encode(t, BitWriter())
        return {t: coder.code_word(t) for t in range(TOKEN_COUNT)}, coder

    def changed(words_now):
        return {t: w for t, w in words_now.items() if w != _initial_code_word(t)}

    got = changed(words_after([2])[0])
    _check(got == {2: "11110", 32: "00000"}, f"after token 2: {got}", failures)
    got = changed(words_after([0])[0])
    _check(got == {0: "11110", 32: "111110"}, f"after token 0: {got}", failures)
    got = changed(words_after([32])[0])
    _check(got == {}, f"after token 32: {got}", failures)
    got = changed(words_after([2, 2])[0])
    _check(got == {2: "1110", 30: "111100", 31: "111101", 32: "00000"},
           f"after tokens 2, 2: {got}", failures)

    for t in (0, 7, 32):
        words_now, coder = words_after([t] * 512)
        others = {len(w) for u, w in words_now.items() if u != t}
        _check(words_now[t] == "1" and others == {6}
               and coder.weight[coder.leaf_of_token[t]] == 513
               and coder.history_index == 511 and not coder.history_full,
               f"512 tokens {t}", failures)
        coder.encode(5, BitWriter())
        _check(coder.history_index == 0 and coder.history_full
               and coder.weight[ROOT_NODE] == 545
               and coder.weight[coder.leaf_of_token[t]] == 512,
               f"513th token after 512 tokens {t}", failures)


def _check_byte_ranks(failures: list[str]) -> None:
    b = ByteRankList()
    b.promote(0x41)
    _check(b.byte_to_rank[0x41] == 32 and b.rank_to_byte[65] == 0x20 and b.hit[65] == 8
           and b.cursor[3] == 32, "first 0x41", failures)
    b.promote(0x41)
    _check(b.byte_to_rank[0x41] == 16 and b.hit[32] == 6 and b.rank_to_byte[32] == 16,
           "second 0x41", failures)
    b.promote(0x41)
    _check(b.byte_to_rank[0x41] == 8 and b.hit[16] == 4, "third 0x41", failures)
    b.promote(0x41)
    _check(b.byte_to_rank[0x41] == 0 and b.hit[8] == 2 and b.cursor[0] == 0
           and b.rank_to_byte[8] == 0, "fourth 0x41", failures)
    hits = []
    for _ in range(12):
        b.promote(0x41)
        hits.append(b.hit[0])
    _check(b.byte_to_rank[0x41] == 0 and hits == [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10],
           f"0x41 at rank 0 counts {hits}", failures)

    # A sweep over a class whose ranks all have counts circles it: every
    # rank loses one per pass, and the first rank found at 0 is taken.
    cursor, hits = [-1], [1, 2, 1, 3, 1, 1, 2, 1]
    first = class_sweep(cursor, hits, (0, 8), 0)
    after_first = list(hits)
    second = class_sweep(cursor, hits, (0, 8), 0)
    _check((first, after_first, second, hits, cursor) ==
           (0, [0, 1, 0, 2, 0, 0, 1, 0], 2, [0, 0, 0, 2, 0, 0, 1, 0], [2]),
           f"wrapping sweep gave {first}, {after_first}, {second}, {hits}", failures)

    b = ByteRankList()
    b.promote(200)
    _check(b.byte_to_rank[200] == 64 and b.rank_to_byte[200] == 64 and b.hit[64] == 0,
           "rank 200 moves to rank 64", failures)


def _check_phrase_table(failures: list[str]) -> None:
    for params, cls in ((LARGE, 3), (SMALL, 4)):
        t = PhraseTable(params)
        _check(t.phrase_class(1500) == cls, f"rank 1500 in the {params.name} set", failures)

    t = PhraseTable(SMALL)
    entries = [t.store(bytes([1, 2, 3]), None) for _ in range(3)]
    _check(entries == [0, 1, 2], f"first phrase stores went to {entries}", failures)

    # Entry 0 with keep count 6 is passed over on six visits, taken on the seventh.
    t = PhraseTable(SMALL)
    t.keep_count[0] = 6
    chosen = []
    for _ in range(7):
        t.last_slot = t.P - 1
        chosen.append(t.store(b"abc", None))
    _check(chosen == [1] * 6 + [0], f"keep count 6 sweep chose {chosen}", failures)

    t = PhraseTable(SMALL)
    _check(t.store(b"xyz", 0) == 1, "protected entry is skipped", failures)

    t = PhraseTable(SMALL)
    P = t.P
    first = t.store(b"ab", None)
    second = t.store(b"cd", None)
    _check((t.entry_to_rank[first], t.entry_to_rank[second]) == (56, 57)
           and (first, second) == (P + 56, P + 57), "first pairs at pair ranks 56, 57", failures)

    t = PhraseTable(SMALL)
    e = t.pair_entry_at(60)
    t.promote_pair(e)
    _check(t.entry_to_rank[e] == 24 and t.pair_hit[60] == 6 and t.pair_entry_at(60) == P + 24,
           "pair rank 60 promotion", failures)

    t = PhraseTable(LARGE)
    e = t.phrase_entry_at(3000)
    t.promote_phrase(e)
    _check(t.entry_to_rank[e] == 448 and t.phrase_entry_at(3000) == 448,
           "class-4 phrase promotion", failures)
    e = t.phrase_entry_at(100)
    t.promote_phrase(e)
    _check(t.entry_to_rank[e] == 0 and t.phrase_hit[100] == 2, "class-1 phrase promotion", failures)


def _model_after(tokens, large=False) -> tuple[StreamEngine, bytes]:
    """Encode tokens then the end token; returns the models and the output."""
    source = ScriptedSource(large, list(tokens) + [(TOKEN_END,)])
    out = bytearray()
    engine = run_stream(source, out.extend)
    return engine, bytes(out)


def _lit(b: int) -> tuple[int, int]:
    """Literal of a byte still at its initial rank in class 4 (0x40..0x7F)."""
    return (TOKEN_LITERAL_FIRST + 4, b - 64)


def _check_model_update(failures: list[str]) -> None:
    eng, output = _model_after([_lit(0x61), _lit(0x62)])
    P = eng.params.phrase_region_size
    _check(eng.phrases.string_of(P + 56) == b"ab" and eng.phrases.last_slot == -1,
           "literals a, b store the pair at rank 56", failures)

    # A run of 'a': rank of 0x61 climbs, so track it through the model.
    source_tokens = []
    ranks = ByteRankList()
    for _ in range(5):
        r = ranks.byte_to_rank[0x61]
        k = ByteRankList.CLASS_OF_RANK[r]
        source_tokens.append((2 + k, r - BYTE_CLASS_BASE[k]))
        ranks.promote(0x61)
    eng, output = _model_after(source_tokens)
    got = [eng.phrases.string_of(P + q) for q in (56, 57, 58)]
    _check(output == b"aaaaa" and got == [b"aa", b"aa", b"\x00"],
           f"run of a stores pairs {got}", failures)

    # A first match of length 4 stores entry 0 and bumps the count of rank 0.
    eng, output = _model_after([_lit(0x61), (TOKEN_MATCH_FIRST, 0, 0)])
    _check(output == b"aaaaa", "match at distance 1", failures)
    eng, output = _model_after([(TOKEN_MATCH_FIRST, 0, 0)])
    _check(eng.phrases.string_of(0) == b"\x00" * 4 and eng.phrases.phrase_hit[0] == 1
           and eng.phrases.entry_to_rank[0] == 0, "first match stores entry 0", failures)

    # A literal after a match of length 10 stores 11 bytes.
    eng, output = _model_after([_lit(0x61), (TOKEN_MATCH_FIRST + 2, 0, 0), _lit(0x62)])
    _check(eng.phrases.string_of(1) == b"a" * 10 + b"b", "match then literal stores 11 bytes",
           failures)

    # A phrase right after a reset yields the byte 0 and, after a literal,
    # stores a pair; the slot sweep is not involved.
    eng, output = _model_after([_lit(0x61), (TOKEN_PHRASE_FIRST + 4, 100)])
    _check(output == b"a\x00" and eng.phrases.string_of(P + 56) == b"a\x00"
           and eng.phrases.last_slot == -1, "literal then empty phrase", failures)


class _FieldList:
    """Extra-bit values for tokens fed straight to a StreamEngine."""

    def __init__(self, values):
        self.values = list(values)

    def field(self, n: int, what: str) -> int:
        return self.values.pop(0)


def _check_capture_limits(failures: list[str]) -> None:
    eng = StreamEngine(SMALL, lambda piece: None)
    ph = eng.phrases
    ph.first_byte[5], ph.tail[5] = 1, bytes(range(2, 256))      # 255 bytes
    ph.first_byte[6], ph.tail[6] = 7, bytes(199)                # 200 bytes
    ph.first_byte[7], ph.tail[7] = 9, bytes([8]) * 99           # 100 bytes
    eng.byte_token(TOKEN_PHRASE_FIRST, _FieldList([5]))
    eng.byte_token(TOKEN_LITERAL_FIRST, _FieldList([0]))
    _check(ph.last_slot == -1 and ph.captured_length == 0 and ph.string_of(0) == b"\x00",
           "a token after a phrase of 255 bytes stores nothing", failures)
    eng.byte_token(TOKEN_PHRASE_FIRST, _FieldList([6]))
    eng.byte_token(TOKEN_PHRASE_FIRST, _FieldList([7]))
    want = bytes([7]) + bytes(199) + bytes([9]) + bytes([8]) * 54
    _check(ph.last_slot == 1 and ph.string_of(1) == want,
           "100 bytes after 200 store the first 255", failures)

    eng = StreamEngine(SMALL, lambda piece: None)
    keeps = []
    for _ in range(12):
        eng.byte_token(TOKEN_PHRASE_FIRST, _FieldList([3]))
        keeps.append(eng.phrases.keep_count[3])
    eng.phrases.keep_count[3] = 29
    eng.byte_token(TOKEN_PHRASE_FIRST, _FieldList([3]))
    _check(keeps == [3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 30, 30]
           and eng.phrases.keep_count[3] == 32, f"keep counts {keeps}", failures)


def _hand_built(*fields) -> bytes:
    """Magic, then '0101' code strings or (value, width) fields."""
    w = BitWriter()
    for b in MAGIC:
        w.write(b, 8)
    for f in fields:
        if isinstance(f, str):
            for bit in f:
                w.write(int(bit), 1)
        else:
            w.write(*f)
    return w.getvalue()


def _pieces(stream: bytes) -> list[int]:
    sizes: list[int] = []
    run_stream(BitSource(stream), lambda piece: sizes.append(len(piece)))
    return sizes


def _check_flush_points(failures: list[str]) -> None:
    # 'a', 53 matches of 153 at distance 1, then one of 82 (or 83) bytes:
    # 8192 bytes fit the pending area exactly, 8193 flush before the last.
    for last, want in ((82, [8192]), (83, [8110, 83])):
        script = [(6, 33)] + [(16, 0, 127)] * 53 + [(16, 0, last - 26), (TOKEN_END,)]
        got = _pieces(encode_script(False, script))
        _check(got == want, f"flush pieces {got} for a last match of {last}", failures)
    # Stored bytes flush only when the pending area is full.
    for total, want in ((8192, [8192]), (8193, [8192, 1])):
        fields = ["1"]
        left = total
        while left:
            n = min(left, 2047)
            fields += ["0", (n, 11)] + [(0x55, 8)] * n
            left -= n
        fields += ["1", "111110"]
        got = _pieces(_hand_built(*fields))
        _check(got == want, f"flush pieces {got} for {total} stored bytes", failures)


def _check_worked_streams(failures: list[str]) -> None:
    small = bytes.fromhex("534149533630121F45D1B011F0")
    large = bytes.fromhex("534149533630C90FA2E8D808F8")
    script = [(6, 33), (6, 34), (6, 35), (14, 2, 0), (TOKEN_END,)]
    for name, stream, is_large in (("small", small, False), ("large", large, True)):
        try:
            out = decode_bytes(stream)
        except MalformedStream as exc:
            out = repr(exc).encode()
        _check(out == b"abcabcabc", f"worked {name} stream decodes to {out!r}", failures)
        encoded = encode_script(is_large, script)
        _check(encoded == stream, f"worked {name} stream encodes to {encoded.hex()}", failures)
    seed = 0x1234ABCD
    scrambled, _ = scramble(small, seed)
    _check(decode_bytes(scrambled, seed) == b"abcabcabc", "scrambled worked stream", failures)

    for bad, why in ((b"SAIS61" + small[6:], "magic"), (small[:-1], "truncation"),
                     (b"", "empty input")):
        try:
            decode_bytes(bad)
            failures.append(f"{why} not reported")
        except MalformedStream:
            pass
    # A pair token right after the start names a pair entry that holds nothing.
    writer = BitWriter()
    for b in MAGIC:
        writer.write(b, 8)
    writer.write(0, 1)
    coder = TokenCoder()
    coder.encode(TOKEN_PAIR_FIRST, writer)
    writer.write(0, 3)
    coder.encode(TOKEN_END, writer)
    try:
        decode_bytes(writer.getvalue())
        failures.append("pair token naming an empty pair entry not reported")
    except MalformedStream:
        pass
    _check(decode_bytes(encode_script(True, [(TOKEN_END,)])) == b"",
           "stream of only the end token", failures)
    # 'a', reset, 'b': the token after the reset uses the initial code again.
    try:
        out = decode_bytes(_hand_built("0", "00100", (33, 6), "111111", "00100", (34, 6), "111110"))
    except MalformedStream as exc:
        out = repr(exc).encode()
    _check(out == b"ab", f"token after a reset token decodes to {out!r}", failures)
    # Large set: a reset token is followed by a check point, here a stored
    # block, which in turn is followed by another check point.
    try:
        out = decode_bytes(_hand_built("1", "1", "111111", "0", (3, 11), (0x78, 8), (0x79, 8),
                                       (0x7A, 8), "1", "00100", (33, 6), "111110"))
    except MalformedStream as exc:
        out = repr(exc).encode()
    _check(out == b"xyza", f"stored block after a reset token decodes to {out!r}", failures)


def _check_random_streams(failures: list[str], verbose: bool) -> None:
    seen = [0] * TOKEN_COUNT
    cases = [(n, n % 2 == 1, 400 + 250 * n, n % 3 == 0) for n in range(18)]
    cases += [(100, False, 12000, True), (101, True, 12000, True)]
    for rng_seed, large, tokens, bias in cases:
        g = generate(rng_seed, large, tokens, bias)
        seed = (rng_seed * 0x9E3779B1) & 0xFFFFFFFF
        scrambled, _ = scramble(g.stream, seed)
        try:
            out = decode_bytes(scrambled, seed)
        except MalformedStream as exc:
            failures.append(f"random stream {rng_seed}: {exc}")
            continue
        _check(out == g.expected, f"random stream {rng_seed} round trip", failures)
        again = generate(rng_seed, large, tokens, bias)
        _check(again.stream == g.stream, f"random stream {rng_seed} not deterministic", failures)
        seen = [a + b for a, b in zip(seen, g.token_counts)]
        if verbose:
            print(f"  rng {rng_seed:3d} {'large' if large else 'small'} tokens {tokens:6d}: "
                  f"{len(g.stream):7d} -> {len(g.expected):7d} bytes, "
                  f"stored blocks {g.stored_counts[:6]}, flush steering {g.flush_hits}")
    missing = [t for t in range(TOKEN_COUNT) if seen[t] == 0]
    _check(not missing, f"tokens never generated: {missing}", failures)


def selfcheck(verbose: bool = True) -> bool:
    failures: list[str] = []
    for name, check in (("bit reader and scrambler", _check_bits),
                        ("token coder", _check_token_coder),
                        ("byte rank list", _check_byte_ranks),
                        ("phrase table", _check_phrase_table),
                        ("model update", _check_model_update),
                        ("capture limits and keep counts", _check_capture_limits),
                        ("flush points", _check_flush_points),
                        ("worked streams", _check_worked_streams)):
        before = len(failures)
        check(failures)
        if verbose:
            print(f"{name}: {'ok' if len(failures) == before else 'FAILED'}")
    before = len(failures)
    _check_random_streams(failures, verbose)
    if verbose:
        print(f"random round trips: {'ok' if len(failures) == before else 'FAILED'}")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return not failures


# ---------------------------------------------------------------------------
# Command line

def _int(text: str) -> int:
    return int(text, 0) & 0xFFFFFFFF


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="SAIS60 reference codec")
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("decode", help="descramble and decode a stream")
    p.add_argument("--seed", type=_int, default=0, help="scrambler seed (0 = plain)")
    p.add_argument("input")
    p.add_argument("output")

    p = sub.add_parser("gen", help="generate a random valid stream")
    p.add_argument("--rng", type=int, required=True, help="random generator seed")
    p.add_argument("--set", choices=("small", "large"), default="small")
    p.add_argument("--tokens", type=int, default=8000, help="tokens before the end token")
    p.add_argument("--seed", type=_int, default=0, help="scrambler seed (0 = plain)")
    p.add_argument("--bias-flush", action="store_true",
                   help="often end tokens exactly at, or one byte past, the pending area's end")
    p.add_argument("stream")
    p.add_argument("expected")

    sub.add_parser("selfcheck", help="check worked examples and random round trips")

    args = parser.parse_args(argv)

    if args.command == "decode":
        try:
            with open(args.input, "rb") as f:
                data = f.read()
        except OSError as exc:
            print(f"sais60_ref: cannot read {args.input}: {exc.strerror}", file=sys.stderr)
            return 2
        plain, _ = scramble(data, args.seed)
        with open(args.output, "wb") as out:
            try:
                run_stream(BitSource(plain), out.write)
            except MalformedStream as exc:
                print(f"sais60_ref: malformed stream: {exc}", file=sys.stderr)
                return 1
        return 0

    if args.command == "gen":
        g = generate(args.rng, args.set == "large", max(0, args.tokens), args.bias_flush)
        stream, _ = scramble(g.stream, args.seed)
        with open(args.stream, "wb") as f:
            f.write(stream)
        with open(args.expected, "wb") as f:
            f.write(g.expected)
        return 0

    return 0 if selfcheck() else 1


if __name__ == "__main__":
    sys.exit(main())
