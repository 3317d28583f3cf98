"""Self-tests of the SAIS60 reference codec.

Run from this directory with `python3 -m unittest test_sais60_ref`.
"""

import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sais60_ref as ref  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sais60_ref.py")
WORKED_SMALL = bytes.fromhex("534149533630121F45D1B011F0")


hand_built = ref._hand_built


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_cli(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)

    def test_decode_plain_and_scrambled(self):
        seed = 0xC0FFEE11
        scrambled, _ = ref.scramble(WORKED_SMALL, seed)
        self.write("plain.sais", WORKED_SMALL)
        self.write("scrambled.sais", scrambled)

        res = self.run_cli("decode", self.path("plain.sais"), self.path("a.out"))
        self.assertEqual((res.returncode, res.stderr), (0, ""))
        self.assertEqual(self.read("a.out"), b"abcabcabc")

        res = self.run_cli("decode", "--seed", hex(seed), self.path("scrambled.sais"), self.path("b.out"))
        self.assertEqual(res.returncode, 0)
        self.assertEqual(self.read("b.out"), b"abcabcabc")

        # Without the seed the descrambled magic is wrong.
        res = self.run_cli("decode", self.path("scrambled.sais"), self.path("c.out"))
        self.assertEqual(res.returncode, 1)
        self.assertEqual(self.read("c.out"), b"")

    def test_malformed_streams_exit_1_with_one_line(self):
        never_stored_pair = hand_built("0", "11011", (0, 3), "111110")  # token 29, pair rank 0
        cases = {
            "bad magic": b"SAIS50" + WORKED_SMALL[6:],
            "truncated": WORKED_SMALL[:-1],
            "magic only": b"SAIS60",
            "empty": b"",
            "never-stored pair": never_stored_pair,
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.write("in", data)
                res = self.run_cli("decode", self.path("in"), self.path("out"))
                self.assertEqual(res.returncode, 1)
                self.assertEqual(len(res.stderr.splitlines()), 1, res.stderr)

    def test_gen_is_deterministic_and_decodes_to_expected(self):
        args = ["--rng", "5", "--set", "large", "--tokens", "3000", "--seed", "77"]
        for name in ("one", "two"):
            res = self.run_cli("gen", *args, self.path(name + ".sais"), self.path(name + ".exp"))
            self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(self.read("one.sais"), self.read("two.sais"))
        self.assertEqual(self.read("one.exp"), self.read("two.exp"))
        self.assertGreater(len(self.read("one.exp")), 3 * ref.PENDING_SIZE)

        res = self.run_cli("decode", "--seed", "77", self.path("one.sais"), self.path("dec"))
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(self.read("dec"), self.read("one.exp"))

        res = self.run_cli("gen", "--rng", "6", "--set", "large", "--tokens", "3000", "--seed", "77",
                           self.path("other.sais"), self.path("other.exp"))
        self.assertEqual(res.returncode, 0)
        self.assertNotEqual(self.read("other.exp"), self.read("one.exp"))


class HandBuiltStreamTest(unittest.TestCase):
    """Streams written bit by bit with the initial code words."""

    def test_stored_block_after_reset_in_large_set(self):
        # mode 1, flag 1, reset token; flag 0, stored "xyz"; flag 1 (the
        # coder was reset by the block), literal rank 97, end.
        data = hand_built("1", "1", "111111",
                          "0", (3, 11), (0x78, 8), (0x79, 8), (0x7A, 8),
                          "1", "00100", (33, 6), "111110")
        self.assertEqual(ref.decode_bytes(data), b"xyza")

    def test_stored_block_of_zero_bytes_still_reads_a_flag(self):
        data = hand_built("1", "0", (0, 11), "1", "00100", (33, 6), "111110")
        self.assertEqual(ref.decode_bytes(data), b"a")

    def test_small_set_reads_no_block_flag(self):
        # The same bits as the large-set stream above, minus its flags,
        # read as a small-set stream.
        data = hand_built("0", "00100", (33, 6), "111110")
        self.assertEqual(ref.decode_bytes(data), b"a")

    def test_longest_match_at_the_start_copies_zeros(self):
        # Token 28 with all extra bits set: distance 9600, length 153.
        data = hand_built("0", "11010", (8191, 13), (127, 7), "111110")
        self.assertEqual(ref.decode_bytes(data), bytes(153))

    def test_phrase_after_start_is_the_byte_zero(self):
        data = hand_built("0", "00110", (17, 6), "111110")
        self.assertEqual(ref.decode_bytes(data), b"\x00")

    def test_extra_bits_of_match_come_distance_first(self):
        # literal 'a', then token 14: distance bits 0 (distance 1), length bits 3 (9).
        # After one token 6 its code word is 11110 and token 32's is 00100.
        data = hand_built("0", "00100", (33, 6), "01100", (0, 7), (3, 2), "111110")
        self.assertEqual(ref.decode_bytes(data), b"a" * 10)


class GeneratedStreamTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.small = ref.generate(11, False, 12000, True)
        cls.large = ref.generate(12, True, 12000, True)

    def test_every_token_number_occurs(self):
        counts = [a + b for a, b in zip(self.small.token_counts, self.large.token_counts)]
        self.assertEqual([t for t in range(ref.TOKEN_COUNT) if counts[t] == 0], [])
        for g in (self.small, self.large):
            self.assertEqual(g.token_counts[ref.TOKEN_END], 1)
            self.assertGreater(g.token_counts[12], 0, "worst phrase class")

    def test_large_set_has_stored_blocks_of_extreme_sizes(self):
        self.assertIn(0, self.large.stored_counts)
        self.assertIn(2047, self.large.stored_counts)
        self.assertEqual(self.small.stored_counts, [])

    def test_round_trip_through_scrambler(self):
        for g, seed in ((self.small, 1), (self.large, 0xFFFFFFFF)):
            scrambled, _ = ref.scramble(g.stream, seed)
            self.assertEqual(ref.decode_bytes(scrambled, seed), g.expected)

    def test_flush_writes_whole_pending_areas(self):
        # Every flush but the last writes between 7938 and 8192 bytes.
        for g in (self.small, self.large):
            pieces = []
            ref.run_stream(ref.BitSource(g.stream), pieces.append)
            self.assertEqual(b"".join(pieces), g.expected)
            self.assertTrue(all(7938 <= len(p) <= 8192 for p in pieces[:-1]))
            self.assertLessEqual(len(pieces[-1]), 8192)

    def test_flush_bias_reaches_the_boundary_and_one_past(self):
        ends = []
        real = ref.StreamEngine.byte_token

        def recording(engine, token, source):
            start = engine.window.write_position
            real(engine, token, source)
            limit = engine.window.size + ref.PENDING_SIZE
            ends.append(start + engine.token_length - limit)

        for large in (False, True):
            ends.clear()
            with mock.patch.object(ref.StreamEngine, "byte_token", recording):
                ref.generate(3, large, 6000, True)
            self.assertIn(0, ends)
            self.assertIn(1, ends)

    def test_truncating_a_generated_stream_is_reported(self):
        # The end token sits in the last byte or two; cut well before it.
        with self.assertRaises(ref.MalformedStream):
            ref.decode_bytes(self.large.stream[:len(self.large.stream) // 2])


class SelfcheckTest(unittest.TestCase):
    def test_worked_examples_and_random_round_trips(self):
        with mock.patch("builtins.print"):
            self.assertTrue(ref.selfcheck(verbose=False))


if __name__ == "__main__":
    unittest.main()
