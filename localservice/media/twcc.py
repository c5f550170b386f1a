"""Transport-wide congestion control feedback (draft-holmer-rmcat-transport-wide-cc-
extensions-01), as a router sends it: the arrival time of every RTP packet that carries a
transport-wide sequence number, reported back to the sender about ten times a second.
aiortc reads the sequence numbers but sends no such feedback, and a sender that negotiated
transport-cc sees none as a congested path."""

import asyncio
import struct
from typing import Awaitable, Callable, Dict, List, Optional, Tuple

RTCP_RTPFB = 205
FMT_TRANSPORT_CC = 15
INTERVAL = 0.1
MAX_STATUSES = 1000  # per feedback packet; older gaps are given up

NOT_RECEIVED, SMALL_DELTA, LARGE_DELTA = 0, 1, 2


def transport_sequence(data: bytes, ext_id: int) -> Optional[int]:
    """The transport-wide sequence number of an RTP packet, read from its header
    extension with that id, or None."""
    if ext_id <= 0 or len(data) < 12 or not data[0] & 0x10:
        return None
    pos = 12 + 4 * (data[0] & 0x0F)
    if len(data) < pos + 4:
        return None
    profile, words = struct.unpack_from("!HH", data, pos)
    pos += 4
    end = pos + 4 * words
    if len(data) < end:
        return None
    while pos < end:
        if profile == 0xBEDE:  # one-byte elements
            byte = data[pos]
            if byte == 0:
                pos += 1
                continue
            eid, length = byte >> 4, (byte & 0x0F) + 1
            if eid == 15:
                return None
            pos += 1
        elif profile & 0xFFF0 == 0x1000:  # two-byte elements
            if data[pos] == 0:
                pos += 1
                continue
            if pos + 2 > end:
                return None
            eid, length = data[pos], data[pos + 1]
            pos += 2
        else:
            return None
        if eid == ext_id:
            return struct.unpack_from("!H", data, pos)[0] if length == 2 and pos + 2 <= end else None
        pos += length
    return None


def build_feedback(
    sender_ssrc: int, media_ssrc: int, base: int, arrivals: List[Optional[int]], fb_count: int
) -> Tuple[bytes, int]:
    """One feedback packet for the packets base, base+1, ... with their arrival times in
    microseconds (None: not received). Returns the packet and how many statuses it covers
    (fewer when a delta cannot be expressed)."""
    first = next(t for t in arrivals if t is not None)
    reference = first // 64000
    previous = reference * 64000
    symbols: List[int] = []
    deltas = bytearray()
    for t in arrivals:
        if t is None:
            symbols.append(NOT_RECEIVED)
            continue
        delta = round((t - previous) / 250)
        if 0 <= delta <= 255:
            symbols.append(SMALL_DELTA)
            deltas += struct.pack("!B", delta)
        elif -32768 <= delta <= 32767:
            symbols.append(LARGE_DELTA)
            deltas += struct.pack("!h", delta)
        else:
            break
        previous += delta * 250
    chunks = bytearray()
    i = 0
    while i < len(symbols):
        run = 1
        while i + run < len(symbols) and symbols[i + run] == symbols[i] and run < 8191:
            run += 1
        chunks += struct.pack("!H", (symbols[i] << 13) | run)  # run-length chunk
        i += run
    body = struct.pack(
        "!LLHHL", sender_ssrc, media_ssrc, base & 0xFFFF, len(symbols), ((reference & 0xFFFFFF) << 8) | (fb_count & 0xFF)
    )
    body += bytes(chunks) + bytes(deltas)
    padding = -len(body) % 4
    first_byte = 0x80 | FMT_TRANSPORT_CC
    if padding:
        body += bytes(padding - 1) + bytes([padding])
        first_byte |= 0x20
    return struct.pack("!BBH", first_byte, RTCP_RTPFB, len(body) // 4) + body, len(symbols)


class FeedbackSender:
    """Collects arrivals on one transport and sends them back every INTERVAL."""

    def __init__(self, send: Callable[[bytes], Awaitable[None]], sender_ssrc: int) -> None:
        self._send = send
        self._sender_ssrc = sender_ssrc
        self.ext_id = 0
        self._arrivals: Dict[int, int] = {}  # extended sequence number -> arrival (us)
        self._highest: Optional[int] = None
        self._next: Optional[int] = None  # first sequence number not yet reported
        self._media_ssrc = 0
        self._count = 0
        self._task: Optional[asyncio.Future] = None
        self.sent = 0

    def record(self, data: bytes, arrival_us: int) -> None:
        seq = transport_sequence(data, self.ext_id)
        if seq is None:
            return
        if self._highest is None:
            ext = seq
            self._next = seq
        else:
            # unwrap towards the highest number seen
            ext = self._highest + ((seq - self._highest + 0x8000) % 0x10000 - 0x8000)
        if ext < self._next:
            return  # already reported
        self._arrivals[ext] = arrival_us
        self._highest = ext if self._highest is None else max(self._highest, ext)
        self._media_ssrc = struct.unpack_from("!L", data, 8)[0]
        if self._task is None:
            self._task = asyncio.ensure_future(self._run())

    async def flush(self) -> None:
        while self._highest is not None and self._next <= self._highest:
            if self._highest - self._next >= MAX_STATUSES:
                self._next = self._highest - MAX_STATUSES + 1
                self._arrivals = {k: v for k, v in self._arrivals.items() if k >= self._next}
            seqs = range(self._next, self._highest + 1)
            arrivals = [self._arrivals.get(s) for s in seqs]
            if all(t is None for t in arrivals):
                self._next = self._highest + 1
                return
            packet, covered = build_feedback(self._sender_ssrc, self._media_ssrc, self._next, arrivals, self._count)
            self._count += 1
            for s in range(self._next, self._next + covered):
                self._arrivals.pop(s, None)
            self._next += covered
            try:
                await self._send(packet)
                self.sent += 1
            except ConnectionError:
                return

    async def _run(self) -> None:
        try:
            while True:
                await asyncio.sleep(INTERVAL)
                await self.flush()
        except asyncio.CancelledError:
            pass

    def stop(self) -> None:
        if self._task is not None:
            self._task.cancel()
