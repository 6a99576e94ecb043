#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/fuzz_<name>/).

Each seed is encoded the way the target reads its input with libFuzzer's FuzzedDataProvider:
integral values come from the end of the input (the first one consumed from the last byte, most
significant byte first), byte strings from the front. Run it again after changing how a target
reads its input; the seeds are small and kept in the repository.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")


class Provider:
    """Builds an input that a FuzzedDataProvider reads back as the given calls."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # bytes in the order they are consumed (from the end)

    def int_range(self, lo, hi, value):
        assert lo <= value <= hi
        rng = hi - lo
        offset = value - lo
        nbytes = 0
        while nbytes * 8 < 64 and (rng >> (nbytes * 8)) > 0:
            nbytes += 1
        chunk = offset.to_bytes(nbytes, "big") if nbytes else b""
        self.back.extend(chunk)

    def uint(self, bits, value):
        self.int_range(0, (1 << bits) - 1, value % (1 << bits))

    def sint(self, bits, value):
        # ConsumeIntegral of a signed type: min + raw, so raw = value - min.
        self.int_range(-(1 << (bits - 1)), (1 << (bits - 1)) - 1, value)

    def boolean(self, value):
        self.uint(8, 1 if value else 0)

    def raw(self, data):
        self.front.extend(data)

    def build(self):
        return bytes(self.front) + bytes(reversed(self.back))


# GUID choices of ConsumeGuid.
G_NULL, G_STREAM, G_VIDEO, G_MPEG1V, G_MPEG1A, G_FORMAT_NONE, G_MEDIA_TIME, G_FRAME = range(8)


def guid(p, choice, raw=None):
    if raw is None:
        p.int_range(0, 9, choice)
    else:
        p.int_range(0, 9, 8)
        p.raw(raw)


# Table entries of ConsumeEdgyInt64.
E_ZERO, E_ONE, E_MINUS_ONE, E_MAX, E_MIN = 0, 1, 2, 3, 4
E_FRAME_PERIOD, E_HINT, E_HINT_MINUS_ONE, E_HINT_TIMES_PERIOD = 7, 8, 9, 10


def edgy(p, entry, value=None):
    if value is None:
        p.int_range(0, 15, entry)
    else:
        p.int_range(0, 15, 15)
        p.sint(64, value)


def media_type(p, major, sub, fmt, fixed, temporal, sample, punk, block):
    """CFuzzMediaType: block is None (no block), bytes, or an int (a length with no block)."""
    guid(p, major)
    guid(p, sub)
    guid(p, fmt)
    p.sint(32, fixed)
    p.sint(32, temporal)
    p.uint(32, sample)
    p.boolean(punk)
    if block is None:
        p.int_range(0, 3, 0)
    elif isinstance(block, int):
        p.int_range(0, 3, 2)
        p.uint(32, block)
    else:
        p.int_range(0, 3, 1)
        p.int_range(1, 512, len(block))
        p.raw(block)


def wide_name(p, text):
    """ConsumeWideName: ASCII as is, anything else as 0x80 and four raw bytes (front)."""
    for ch in text:
        if ord(ch) < 0x80:
            p.uint(8, ord(ch))
        else:
            p.uint(8, 0x80)
            p.uint(32, ord(ch))


def seeds_load():
    out = {}
    cases = [
        ("clip-ves", "clip.ves", False, None),
        ("upper-ves", "CLIP.VES", True, None),
        ("sidecar-ves", "side.ves", False, None),
        ("wrong-sidecar", "bad.ves", False, None),
        ("aes", "clip.aes", True, b"\x01\x02\x03"),
        ("empty-aes", "empty.aes", False, None),
        ("other-with-format", "clip.dat", True, b"format block"),
        ("other-no-ext", "noext", True, 40),
        ("tmp-suffix", "clip.ves.tmp", False, None),
        ("missing", "missing.ves", True, None),
        ("folder", "dir.ves", False, None),
        ("in-folder", "dir.ves/inner", True, None),
        ("odd-wchar", "x\ud800y.aes", False, None),
    ]
    for name, path, with_type, block in cases:
        p = Provider()
        p.boolean(with_type)
        media_type(p, G_STREAM, G_MPEG1V if with_type else G_NULL, G_NULL, 1, 0, 7, with_type, block)
        wide_name(p, path)
        out[name] = p.build()
    return out


def seeds_probe():
    clip = open(os.path.join(DATA, "clip25.ves"), "rb").read()
    tone = open(os.path.join(DATA, "tone.aes"), "rb").read()
    record = bytearray(176)
    record[44:48] = struct.pack("<i", 3)
    record[96:104] = struct.pack("<q", 250)
    out = {}

    def seed(name, kind, sidecar, block, media, sidecar_len_choice=1, threads=3, range_bytes=97,
             kernel=0, cap=0, range_cap=0):
        p = Provider()
        p.int_range(0, 2, kind)
        p.boolean(sidecar is not None)
        p.int_range(1, 4096, block)
        p.int_range(1, 8, threads)
        p.int_range(1, 256, range_bytes)
        p.int_range(0, 3, kernel)
        p.int_range(0, 8, cap)
        p.int_range(0, 4, range_cap)
        if sidecar is not None:
            p.int_range(0, 3, sidecar_len_choice)
            if sidecar_len_choice == 0:
                p.int_range(0, 400, len(sidecar))
            p.raw(sidecar)
        p.raw(media)
        out[name] = p.build()

    seed("video-head", 0, None, 7, clip[:2048])
    seed("video-block1", 0, None, 1, clip[:300])
    seed("audio-head", 1, None, 100, tone[:2400])
    seed("video-sidecar", 0, bytes(record), 4096, clip[:64], 1)
    seed("audio-short-sidecar", 1, bytes(record[:175]), 3, tone[:1000], 2)
    seed("other", 2, None, 5, clip[:100])
    # Ranges of a few bytes over many entry points, thinned to a small cap; random 00/01 bytes.
    seed("video-gops-ranges", 0, None, 61, clip[:1024] + clip[17100:18200], threads=8,
         range_bytes=5, kernel=1, cap=3)
    seed("video-b8-flood", 0, None, 13, b"\x00\x00\x01\xb8" * 300, threads=5, range_bytes=7,
         kernel=3, cap=2)
    # Ranges that keep one point each over a crowded stretch: scanned again at the joined window.
    seed("video-crowded-ranges", 0, None, 29, clip[:600] + b"\x00\x00\x01\xb8" * 200 + clip[:600],
         threads=4, range_bytes=200, kernel=0, cap=5, range_cap=1)
    rng = 12345
    noise = bytearray()
    for _ in range(3000):
        rng = (rng * 1103515245 + 12345) & 0xFFFFFFFF
        noise.append((rng >> 16) & 1)
    seed("video-random-01", 0, None, 64, bytes(noise), threads=4, range_bytes=64, kernel=2)
    seed("audio-capped", 1, None, 50, tone[:4000], cap=4)
    return out


def seeds_seeking():
    out = {}

    def begin(rate3=True, count_entry=E_HINT, count=None):
        p = Provider()
        p.boolean(rate3)
        if not rate3:
            p.sint(32, 1)
        edgy(p, count_entry, count)
        p.uint(8, 0x5A)  # sidecar fill byte
        return p

    def call(p, op, null=False):
        p.int_range(0, 9, 0 if null else 5)
        p.int_range(0, 17, op)

    def set_positions(p, cur_entry, cur_flags, stop_entry, stop_flags, cur=None, stop=None):
        call(p, 11)
        p.int_range(0, 9, 5)  # stop pointer given
        edgy(p, cur_entry, cur)
        p.boolean(False)
        p.int_range(0, 3, cur_flags & 3)
        p.int_range(0, 15, cur_flags >> 2)
        edgy(p, stop_entry, stop)
        p.boolean(False)
        p.int_range(0, 3, stop_flags & 3)
        p.int_range(0, 15, stop_flags >> 2)

    def set_format(p, choice):
        call(p, 6)
        p.int_range(0, 7, 3)  # not null
        guid(p, choice)

    def advance(p, ms):
        call(p, 17)
        p.boolean(True)
        p.int_range(0, 80, ms)

    p = begin()
    set_format(p, G_FRAME)
    set_positions(p, None, 1, None, 1, cur=10, stop=20)
    advance(p, 39)
    set_positions(p, None, 1 | 4, None, 1 | 4, cur=30, stop=40)
    advance(p, 41)
    set_positions(p, None, 2, None, 3, cur=5, stop=5)
    call(p, 12)
    p.boolean(False)
    out["frames-throttle"] = p.build()

    p = begin()
    set_positions(p, E_HINT_TIMES_PERIOD, 1, E_MAX, 1)
    call(p, 13)
    p.boolean(False)
    call(p, 10)
    p.int_range(0, 7, 3)
    guid(p, G_MEDIA_TIME)
    p.int_range(0, 7, 3)
    guid(p, G_FRAME)
    edgy(p, E_HINT)
    out["media-time-edges"] = p.build()

    p = begin(False, E_MIN)
    for op in range(17):
        call(p, op, null=(op % 2 == 0))
    out["odd-rate-min-count"] = p.build()

    p = begin(True, None, 1 << 33)
    set_format(p, G_FRAME)
    set_positions(p, None, 1, None, 0, cur=(1 << 32) + 7, stop=0)
    call(p, 9)
    out["beyond-32-bits"] = p.build()
    return out


def seeds_pin_media():
    out = {}

    def begin(file_kind, caller, sub=G_NULL, fmt=G_NULL, block=None):
        p = Provider()
        p.int_range(0, 2, file_kind)
        p.boolean(caller)
        media_type(p, G_STREAM, sub, fmt, 1, 0, 1, False, block)
        return p

    def check(p, major, fmt, block=None):
        p.int_range(0, 2, 0)
        p.int_range(0, 15, 3)
        media_type(p, major, G_MPEG1A, fmt, 0, 0, 0, True, block)

    def decide(p, hr_choice, fill, size_choice, align=1, prefix=0):
        p.int_range(0, 2, 2)
        p.int_range(0, 5, hr_choice)
        p.int_range(0, 7, 1 if fill else 0)
        p.sint(32, 12)                 # granted buffers
        p.int_range(0, 5, size_choice)  # granted size
        p.sint(32, align)
        p.sint(32, prefix)
        for v in (1, 2, align, prefix):  # the request as prefilled
            p.sint(32, v)
        p.int_range(0, 15, 5)

    def get(p, pos):
        p.int_range(0, 2, 1)
        p.boolean(True)
        p.int_range(-1, 1, pos)
        p.int_range(0, 15, 3)

    p = begin(0, False)
    check(p, G_STREAM, G_NULL)
    check(p, G_STREAM, G_FORMAT_NONE, b"abc")
    decide(p, 0, True, 0)
    decide(p, 0, True, 2)
    get(p, 0)
    get(p, 1)
    out["video"] = p.build()

    p = begin(1, False)
    decide(p, 0, True, 1, 16, 8)
    decide(p, 2, True, 0)
    decide(p, 1, False, 0)
    check(p, G_VIDEO, G_NULL)
    out["audio"] = p.build()

    p = begin(2, True, G_MPEG1V, G_NULL, b"\x10\x20")
    decide(p, 0, True, 1)
    decide(p, 0, True, 0)
    get(p, -1)
    get(p, 0)
    out["other-as-video"] = p.build()
    return out


def audio_frames(hz, layer, n, bitrate_index=None, length=None):
    """n MPEG-1 audio frames without padding: Layer I at 256 kbit/s or Layer II at 128 kbit/s, or
    free format (bit-rate index 0) of the given length."""
    rate_index = {44100: 0, 48000: 1, 32000: 2}[hz]
    if bitrate_index == 0:
        size = length
    elif layer == 1:
        size = 12 * 256000 // hz * 4
    else:
        size = 144 * 128000 // hz
    if bitrate_index is None:
        bitrate_index = 8
    header = bytes([0xFF, 0xFF if layer == 1 else 0xFD, (bitrate_index << 4) | (rate_index << 2), 4])
    return b"".join(header + bytes([i & 0x7F]) * (size - 4) for i in range(n))


def mixed_audio():
    """A damaged recording: runs at several rates, garbage with a lone header, a header with the
    forbidden bit rate, free-format frames and a cut last frame."""
    garbage = bytearray((i * 37 + 11) % 255 for i in range(300))
    garbage[10:14] = b"\xFF\xFD\x80\x04"
    damaged = bytearray(audio_frames(48000, 2, 1))
    damaged[2] |= 0xF0
    return b"".join([audio_frames(44100, 2, 12), bytes(garbage), audio_frames(48000, 2, 5),
                     bytes(damaged), audio_frames(48000, 2, 5), audio_frames(32000, 1, 6),
                     audio_frames(44100, 2, 6, 0, 500), audio_frames(32000, 2, 3),
                     audio_frames(32000, 2, 1)[:200]])


def seeds_timeline():
    clip = open(os.path.join(DATA, "clip25.ves"), "rb").read()
    tone = open(os.path.join(DATA, "tone.aes"), "rb").read()
    mix = mixed_audio()
    out = {}

    def seed(name, video, cap, adopted, media, piece, lookups):
        p = Provider()
        p.boolean(video)
        p.boolean(cap == 0)
        if cap:
            p.int_range(1, 64, cap)
        p.int_range(0, 1 << 16, adopted)
        p.int_range(0, 1 << 16, len(media))
        p.raw(media)
        fed = min(adopted, len(media))
        while fed < len(media):
            p.int_range(1, 4096, piece)
            fed += piece
        for kind, entry, value in lookups:
            edgy(p, entry, value)
            p.int_range(0, 2, kind)
        out[name] = p.build()

    lookups = [(0, E_ZERO, None), (0, E_HINT, None), (0, E_FRAME_PERIOD, None),
               (0, None, 4567890), (1, None, 3000), (1, E_MAX, None), (2, None, 77),
               (2, E_MIN, None), (2, E_HINT_TIMES_PERIOD, None)]
    seed("video-head", True, 0, 2000, clip[:8000], 999, lookups)
    # Cut from the middle of the stream: pictures before the first sequence header.
    seed("video-cut", True, 0, 0, clip[5000:12000], 1500, lookups)
    seed("video-capped", True, 2, 100, clip[:20000], 4096, lookups)
    seed("audio-head", False, 0, 1234, tone[:4000], 777, lookups)
    seed("audio-capped", False, 3, 0, tone[:6000], 2048, lookups)
    # Adopted up to the middle of the garbage, the rest appended in pieces.
    seed("audio-mixed", False, 0, 5100, mix, 333, lookups)
    seed("audio-mixed-capped", False, 4, 0, mix, 1000, lookups)
    return out


def seeds_payload_framer():
    clip = open(os.path.join(DATA, "clip25.ves"), "rb").read()
    tone = open(os.path.join(DATA, "tone.aes"), "rb").read()
    out = {}

    def seed(name, video, copies, media, piece):
        p = Provider()
        p.boolean(video)
        p.int_range(1, 8, copies)
        p.int_range(0, 1 << 16, len(media))
        p.raw(media)
        for _ in range(0, len(media) * copies, piece):
            p.int_range(1, 4096, piece)
        out[name] = p.build()

    seed("video-head", True, 1, clip[:12000], 1000)
    # Cut from the middle of the stream: slices and pictures before the first header.
    seed("video-cut", True, 1, clip[5003:14000], 3)
    # More than the framer's first buffer, so that its held bytes move.
    seed("video-copies", True, 6, clip[:60000], 4096)
    seed("audio-head", False, 1, tone[:5000], 777)
    seed("audio-mixed", False, 3, mixed_audio(), 61)
    return out


def main():
    targets = {
        "fuzz_load": seeds_load(),
        "fuzz_probe": seeds_probe(),
        "fuzz_seeking": seeds_seeking(),
        "fuzz_pin_media": seeds_pin_media(),
        "fuzz_timeline": seeds_timeline(),
        "fuzz_payload_framer": seeds_payload_framer(),
    }
    for target, seeds in targets.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        print("%s: %d seeds" % (target, len(seeds)), file=sys.stderr)


if __name__ == "__main__":
    main()
