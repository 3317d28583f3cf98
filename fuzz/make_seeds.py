#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

    python3 fuzz/make_seeds.py --csdkit build/tools/csdkit

Each target's inputs start with the steering bytes its source describes.
The decoder's seeds are streams made by `csdkit pack` (both seeds, both
parameter sets, several levels, whole and cut short); the others are built
here. Files already in a corpus directory (inputs a fuzzing run found
failing, kept as reproducers) are left alone; seeds are rewritten in place.
"""
import argparse
import os
import random
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    path = os.path.join(HERE, "corpus", target)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def samples():
    rng = random.Random(7)
    text = (b"The quick brown fox jumps over the lazy dog.\n" * 3
            + b"int main(void) { return printf(\"%d\\n\", 42); }\r\n" * 4)
    code = bytes(rng.choice(b"\x00\x00\x00\x8b\x45\xfc\x89\xe5\x55\xc3\x01\x02")
                 for _ in range(1500))
    noise = bytes(rng.randrange(256) for _ in range(1200))
    return {
        "empty": b"",
        "one": b"A",
        "text": text,
        "code": code,
        "noise": noise,
        "run": b"\x00" * 3000,
        "phrases": b"".join(b"%s=%s;" % (w, w[::-1]) for w in
                            [b"alpha", b"beta", b"gamma", b"alpha", b"delta", b"beta"] * 20),
        "alphabet": bytes(range(256)) * 2,
    }


def pack(csdkit, data, seed, level, size_set):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in"), os.path.join(tmp, "out")
        with open(src, "wb") as f:
            f.write(data)
        args = [csdkit, "pack", "-f", "--seed", str(seed), "-%d" % level, size_set, src, dst]
        subprocess.run(args, check=True)
        with open(dst, "rb") as f:
            return f.read()


def decode_seeds(csdkit):
    installer_seed = 0x5C5D1A60
    n = 0
    for name, data in samples().items():
        for level, size_set in ((1, "--small"), (6, "--large"), (9, "--small"), (9, "--large")):
            if name in ("empty", "one") and level != 9:
                continue
            for plain in (True, False):
                if not plain and level != 6:
                    continue
                stream = pack(csdkit, data, 0 if plain else installer_seed, level, size_set)
                piece = n % 8
                # every third seed decodes a second time with little memory
                budget = (1 << 4 | (n // 3 % 8) << 5) if n % 3 == 0 else 0
                steer = bytes([budget | (piece << 1) | (0 if plain else 1)])
                put("decode", "%s-%d%s-%s" % (name, level, size_set[2], "plain" if plain else
                                              "scrambled"), steer + stream)
                n += 1
                if name == "text" and plain:
                    put("decode", "%s-%d%s-cut" % (name, level, size_set[2]),
                        steer + stream[: len(stream) // 2])
    put("decode", "magic-only", b"\x00SAIS60")
    put("decode", "not-a-stream", b"\x01" + b"PK\x03\x04" + bytes(40))
    put("decode", "nothing", b"")


def pack_seeds():
    n = 0
    for name, data in samples().items():
        for level, set_bits, copies in ((1, 0, 1), (6, 1, 1), (9, 2, 1), (3, 0, 12), (6, 2, 16)):
            piece = n % 8
            steer = bytes([level, set_bits | ((n & 1) << 2) | (piece << 3), copies - 1])
            put("pack", "%s-%d-%d-%d" % (name, level, set_bits, copies), steer + data[:600])
            n += 1
    # 24 copies of 3023 bytes: past 64 KiB, where the automatic choice looks
    # at the data instead of packing it both ways
    data = samples()["text"] + samples()["code"] + samples()["noise"]
    put("pack", "past-64k-auto", bytes([6, 0, 23]) + data)
    put("pack", "level-0", bytes([0, 0, 0]) + b"abc")
    put("pack", "level-10", bytes([10, 1, 0]) + b"abc")
    put("pack", "bad-set", bytes([6, 3, 0]) + b"abc")


LISTS = {
    "plain": b"QORCPP\\BIN\\QCC.EXE\nQORCPP\\LIB\\RT.LIB\n",
    "crlf": b"QORCPP\\BIN\\QCC.EXE\r\nQORCPP\\TRIVANOS\\TRIVANOS.CT4\r\n\x1a",
    "mark-inside": b"A.DLL\n\x1aB.DLL\r\n\x1a\x1a",
    "lone-cr": b"A\rB.DLL\r\r\nC.DLL\r",
    "long-line": b"QORCPP\\" + b"X" * 150 + b"\\A.DLL\r\nB\n",
    "exact-79": b"Y" * 79 + b"\r\n" + b"Z" * 78 + b"\n",
    "no-newline": b"SAMPLES\\PROJECTS\\A.PRJ",
    "empty-lines": b"\n\n\r\n",
    "dotdot": b"A.DLL\nQORCPP\\..\\..\\ETC\\PASSWD\n",
    "absolute": b"\\WINDOWS\\A.DLL\n",
    "drive": b"C:A.DLL\n",
    "slash": b"QORCPP/../A\n",
    "blank-copied": b"MY PROJECTS\\A.PRJ\n",
    "blank-expanded": b"MY FILES\\A.DLL\n",
    "dots": b"..A\\B..\\...\\C\n.\\D\n",
    "nul": b"A\x00B.DLL\nC\n",
}


def list_seeds():
    for i, (name, text) in enumerate(LISTS.items()):
        put("list", name, bytes([i % 8]) + text)
    put("list", "long-dirs", bytes([4]) + b"QORCPP\\BIN\\QCC.EXE\n" + b"W" * 78 + b"\n")
    put("list", "long-target-copied", bytes([6]) + b"TRIVANOS\\" + b"V" * 60 + b"\n")


def level_file(level, offset=37, size=0, identity16=0x4C54, tail=b"LUMETRA\0\0",
               identity=b"\x03\x01\x00"):
    end = offset + 112
    size = size or max(end, 166)
    data = bytearray(size)
    data[33:37] = struct.pack("<I", offset)
    if end <= size:
        data[offset:offset + 2] = struct.pack("<H", identity16)
        data[offset + 2:offset + 5] = identity
        data[offset + 7:offset + 7 + len(level)] = level
        data[offset + 103:offset + 112] = tail
    return bytes(data)


def level_seeds():
    def pair(name, a, b):
        put("level", name, struct.pack("<H", len(a)) + a + b)

    pair("same", level_file(b"LCP005"), level_file(b"LCP005"))
    pair("newer", level_file(b"LCP006"), level_file(b"LCP005"))
    pair("older", level_file(b"LCP004", offset=200, size=400), level_file(b"LCP005"))
    pair("signs", level_file(b"LCP-12"), level_file(b"LCP +7"))
    pair("no-number", level_file(b"LCPX"), level_file(b"LCP1"))
    pair("short-text", level_file(b"LC"), level_file(b"LC"))
    pair("eight-bytes", level_file(b"LCP00799"), level_file(b"LCP00700"))
    pair("prefix-differs", level_file(b"LCQ005"), level_file(b"LCP005"))
    pair("identity-differs", level_file(b"LCP005", identity16=0x4C55), level_file(b"LCP005"))
    pair("tail-differs", level_file(b"LCP005", tail=b"LUMETRB\0\0"), level_file(b"LCP005"))
    pair("bytes-differ", level_file(b"LCP005", identity=b"\x03\x02\x00"), level_file(b"LCP005"))
    pair("too-short", level_file(b"LCP005")[:165], level_file(b"LCP005"))
    pair("largest", level_file(b"LCP005", offset=949, size=1061), level_file(b"LCP003"))
    pair("too-large", level_file(b"LCP005", size=1062), level_file(b"LCP003"))
    pair("record-past-end", level_file(b"LCP005", offset=100, size=200), level_file(b"LCP005"))
    pair("offset-huge", level_file(b"LCP005", offset=0xFFFFFFF0, size=300), level_file(b"LCP005"))
    pair("whitespace", level_file(b"LCP\t\n9"), level_file(b"LCP 10"))
    put("level", "number-only", b"\x00\x00ABC  -2147483648")
    put("level", "number-over", b"\x00\x00ABC2147483648")
    put("level", "empty", b"")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--csdkit", required=True, help="the csdkit program, to pack streams")
    args = parser.parse_args()
    decode_seeds(args.csdkit)
    pack_seeds()
    list_seeds()
    level_seeds()


if __name__ == "__main__":
    main()
