#!/usr/bin/env python3
"""Makes the FAT fuzzer's seed inputs (tests/fuzz/seeds/fat/) from volumes made by mkfs.fat and
filled by mtools: each volume in the fuzzer's input form (tests/fuzz/fat_fuzzer.cpp), its
non-zero bytes as chunks, followed by a few operations. Run again only to change the seeds:

    tests/fuzz/make_seeds.py
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds", "fat")

# (file name, FAT bits, size in KiB, mkfs.fat options, partition start sector)
VOLUMES = [
    ("fat12", 12, 256, "-s 1", 0),
    ("fat12-2k", 12, 1024, "-s 4 -f 1", 0),
    ("fat16", 16, 4200, "-s 1 -r 32", 0),
    ("fat16-part", 16, 4300, "-s 1", 63),
    ("fat32", 32, 33 * 1024, "-s 1", 0),
]

# Operations (see run_ops): open NEW.TXT create-always write, write, close; list the root;
# open an existing file for reading, read, close; unlink; a write failure during a save.
OPS = bytes([
    0, 10, 0x0A,          # open names[10 % n] read+write create-always
    1, 0x00, 0x04, 7,     # write 1025 bytes
    1, 0x20, 0x00, 9,     # write 33 bytes
    3,                    # close
    6, 0,                 # list the root
    0, 0, 0x01,           # open names[0] for reading
    2, 0x00, 0x10,        # read
    3,
    7, 1, 3,              # the third write from now fails
    0, 11, 0x0A, 1, 0x00, 0x08, 3, 3,
    8,
    5, 0,                 # unlink names[0]
    6, 0,
])


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def chunks(image):
    """Runs of non-zero bytes, joined across short gaps."""
    out = []
    i, n = 0, len(image)
    while i < n:
        if image[i] == 0:
            i += 1
            continue
        start = i
        gap = 0
        while i < n and gap < 16:
            gap = gap + 1 if image[i] == 0 else 0
            i += 1
        end = i - gap
        while end - start > 0xFFFF:
            out.append((start, image[start:start + 0xFFFF]))
            start += 0xFFFF
        out.append((start, image[start:end]))
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, bits, kib, opts, start in VOLUMES:
            vol = os.path.join(tmp, name + ".vol")
            run(["mkfs.fat", "-F", str(bits), "-C", vol, str(kib)] + opts.split() + ["-i", "12345678", "-n", "CAMERA"])
            src = os.path.join(tmp, "data")
            with open(src, "wb") as f:
                f.write(bytes((i * 7) & 0xFF for i in range(1500)))
            env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
            subprocess.run(["mmd", "-i", vol, "::/SUB"], check=True, env=env)
            subprocess.run(["mcopy", "-i", vol, src, "::/IMAGE000.BMP"], check=True, env=env)
            subprocess.run(["mcopy", "-i", vol, src, "::/SUB/A.TXT"], check=True, env=env)
            subprocess.run(["mcopy", "-i", vol, src, "::/Long file name.txt"], check=True, env=env)
            with open(vol, "rb") as f:
                volume = f.read()
            image = bytearray(start * 512) + volume
            if start:
                entry = struct.pack("<BBBBBBBBII", 0, 0, 0, 0, 0x06, 0, 0, 0, start, len(volume) // 512)
                image[446:462] = entry
                image[510:512] = b"\x55\xAA"
            cs = chunks(bytes(image))
            assert len(cs) < 256, (name, len(cs))
            data = struct.pack("<IB", len(image) // 512, len(cs))
            for off, b in cs:
                data += struct.pack("<IH", off, len(b)) + b
            with open(os.path.join(OUT, name), "wb") as f:
                f.write(data + OPS)


if __name__ == "__main__":
    main()
