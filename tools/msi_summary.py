#!/usr/bin/env python3
"""msi_summary.py EPOCH PACKAGE.msi...: pins what wixl writes from the clock and from chance.

wixl stamps a package's summary information with the time it ran (created, last saved) and a
random package code (the revision number). This sets both times to EPOCH (seconds since 1970, the
commit's time) and the package code to a name-based UUID taken from the package's own bytes (with
the code itself blanked), so one package built twice is the same file, and two packages that differ
in any byte have different codes, as the Windows Installer requires.

The stream is rewritten in place inside the compound file: its size does not change, so no sector,
table or other stream moves.
"""
import hashlib
import struct
import sys

SUMMARY = "\x05SummaryInformation"
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 0x1E, 0x40
END_OF_CHAIN = 0xFFFFFFFE
BLANK_CODE = b"{00000000-0000-0000-0000-000000000000}"


class Failure(Exception):
    pass


class CompoundFile:
    """The sectors of one compound file that hold a named stream of the root storage."""

    def __init__(self, data):
        if data[:8] != bytes.fromhex("D0CF11E0A1B11AE1"):
            raise Failure("not a compound file")
        self.data = data
        self.sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
        self.cutoff = struct.unpack_from("<I", data, 0x38)[0]
        self.fat = self._fat()
        self.minifat = self._chain_words(struct.unpack_from("<I", data, 0x3C)[0])
        self.directory = b"".join(self._sector_bytes(s) for s in self._chain(struct.unpack_from("<I", data, 0x30)[0]))

    def _offset(self, sector):
        return (sector + 1) * self.sector

    def _sector_bytes(self, sector):
        start = self._offset(sector)
        return self.data[start:start + self.sector]

    def _fat(self):
        difat = list(struct.unpack_from("<109I", self.data, 0x4C))
        next_difat, count = struct.unpack_from("<II", self.data, 0x44)
        per = self.sector // 4
        while count and next_difat < END_OF_CHAIN:
            words = struct.unpack_from("<%dI" % per, self.data, self._offset(next_difat))
            difat += words[:-1]
            next_difat, count = words[-1], count - 1
        fat = []
        for sector in difat:
            if sector >= END_OF_CHAIN - 1:
                continue
            fat += struct.unpack_from("<%dI" % per, self.data, self._offset(sector))
        return fat

    def _chain(self, first, table=None):
        table = self.fat if table is None else table
        chain, sector = [], first
        while sector < END_OF_CHAIN - 1:
            if sector >= len(table) or len(chain) > len(table):
                raise Failure("a broken sector chain")
            chain.append(sector)
            sector = table[sector]
        return chain

    def _chain_words(self, first):
        raw = b"".join(self._sector_bytes(s) for s in self._chain(first))
        return list(struct.unpack("<%dI" % (len(raw) // 4), raw))

    def stream_spans(self, name):
        """(file offset, length) of each run of the stream's bytes, in order."""
        root = None
        for i in range(len(self.directory) // 128):
            entry = self.directory[i * 128:(i + 1) * 128]
            length = struct.unpack_from("<H", entry, 64)[0]
            kind = entry[66]
            if kind == 5:
                root = entry
            if kind == 2 and length >= 2 and entry[:length - 2].decode("utf-16-le") == name:
                start, size = struct.unpack_from("<II", entry, 116)
                break
        else:
            raise Failure("no stream %r" % name)
        if size >= self.cutoff:
            spans = [(self._offset(s), self.sector) for s in self._chain(start)]
        else:
            container = [self._offset(s) for s in self._chain(struct.unpack_from("<I", root, 116)[0])]
            per = self.sector // self.mini
            spans = []
            for m in self._chain(start, self.minifat):
                spans.append((container[m // per] + (m % per) * self.mini, self.mini))
        out, left = [], size
        for offset, length in spans:
            if left <= 0:
                break
            out.append((offset, min(length, left)))
            left -= length
        return out


def read(data, spans):
    return b"".join(bytes(data[o:o + n]) for o, n in spans)


def write(data, spans, stream):
    at = 0
    for offset, length in spans:
        data[offset:offset + length] = stream[at:at + length]
        at += length


def properties(stream):
    """PID -> (offset of the value's type word in the stream)."""
    if struct.unpack_from("<H", stream, 0)[0] != 0xFFFE:
        raise Failure("the summary information has no property set")
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    found = {}
    for i in range(count):
        pid, offset = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        found[pid] = section + offset
    return found


def pin(path, epoch):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    spans = CompoundFile(bytes(data)).stream_spans(SUMMARY)
    stream = bytearray(read(data, spans))
    found = properties(stream)
    filetime = (epoch + 11644473600) * 10_000_000
    for pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
        if pid in found:
            at = found[pid]
            if struct.unpack_from("<I", stream, at)[0] != VT_FILETIME:
                raise Failure("property %d is not a time" % pid)
            struct.pack_into("<Q", stream, at + 4, filetime)
    if PID_REVNUMBER not in found:
        raise Failure("the summary information has no package code")
    at = found[PID_REVNUMBER]
    kind, length = struct.unpack_from("<II", stream, at)
    if kind != VT_LPSTR or length != len(BLANK_CODE) + 1:
        raise Failure("the package code is not a braced GUID")
    code_at = at + 8
    stream[code_at:code_at + len(BLANK_CODE)] = BLANK_CODE
    write(data, spans, stream)
    digest = bytearray(hashlib.sha256(data).digest()[:16])
    digest[6] = (digest[6] & 0x0F) | 0x50  # name-based
    digest[8] = (digest[8] & 0x3F) | 0x80
    h = digest.hex().upper()
    code = "{%s-%s-%s-%s-%s}" % (h[:8], h[8:12], h[12:16], h[16:20], h[20:])
    stream[code_at:code_at + len(BLANK_CODE)] = code.encode("ascii")
    write(data, spans, stream)
    with open(path, "wb") as f:
        f.write(data)
    return code


def main(argv):
    if len(argv) < 3 or not argv[1].isdigit():
        print("usage: msi_summary.py EPOCH PACKAGE.msi...", file=sys.stderr)
        return 2
    for path in argv[2:]:
        try:
            pin(path, int(argv[1]))
        except (Failure, OSError, struct.error, UnicodeDecodeError) as e:
            print("msi_summary: %s: %s" % (path, e), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
