"""ICE-lite agent on top of aioice, bound to one address: 127.0.0.1 unless the service is told
another (a test network's own address).

The router behaves as a lite ICE peer: it never learns the client's ICE
credentials, so it only answers the client's connectivity checks (signed with
its own password), takes the pair of the first valid check and then the one the
client nominates, and sends no checks or consent requests of its own.
"""

import asyncio
import fcntl
import logging
import secrets
import struct
import time
from typing import Optional, Tuple

import aioice.ice
from aioice import stun
from aioice.candidate import Candidate, candidate_foundation, candidate_priority
from aioice.ice import Connection, StunProtocol

logger = logging.getLogger(__name__)

LOOPBACK = "127.0.0.1"
_bind_address = LOOPBACK
SIOCGSTAMP = 0x8906  # linux/sockios.h: the kernel's receive time of the last datagram read


def loopback_addresses(use_ipv4: bool = True, use_ipv6: bool = True):
    """Replacement for aioice's host gathering: the service never offers
    anything but its one IPv4 address."""
    return [_bind_address] if use_ipv4 else []


def set_bind_address(address: str) -> None:
    """The address media sockets bind and offer as their only candidate, for the
    transports made from now on."""
    global _bind_address
    _bind_address = address


def install_loopback_gathering() -> None:
    aioice.ice.get_host_addresses = loopback_addresses


install_loopback_gathering()


def _random_ufrag() -> str:
    return secrets.token_hex(8)


def _random_pwd() -> str:
    return secrets.token_hex(16)


def _kernel_arrival_us(transport) -> int:
    """When the kernel received the datagram just read from the transport's socket, in
    microseconds of the wall clock; the time now where the kernel has none. The event loop
    may read a datagram tens of milliseconds after it came, and congestion feedback built on
    that delay would tell the sender of a queue that is not on the path."""
    sock = transport.get_extra_info("socket") if transport is not None else None
    if sock is not None:
        try:
            sec, usec = struct.unpack("@qq", fcntl.ioctl(sock.fileno(), SIOCGSTAMP, bytes(16)))
            return sec * 1_000_000 + usec
        except OSError:
            pass  # the first datagram comes before stamping is on
    return time.time_ns() // 1000


class _LiteProtocol(StunProtocol):
    """Drops non-STUN datagrams from addresses that have not passed a check,
    so only the validated peer can feed DTLS and SRTP."""

    def datagram_received(self, data, addr) -> None:
        addr = (addr[0], addr[1])
        try:
            message = stun.parse_message(data)
        except ValueError:
            if addr in self.receiver._validated:
                self.receiver.data_received_at(data, self.local_candidate.component, _kernel_arrival_us(self.transport))
            return
        if message.message_class == stun.Class.REQUEST:
            self.receiver.request_received(message, addr, self, data)


class LiteConnection(Connection):
    """An aioice Connection that acts as an ICE-lite, controlled agent. Its pair is the one of
    the first valid check, and then of each nomination."""

    def __init__(self) -> None:
        super().__init__(ice_controlling=False, components=1, use_ipv6=False)
        self.local_username = _random_ufrag()
        self.local_password = _random_pwd()
        self._validated = set()
        self._previous = None  # credentials before an ICE restart
        self._nominated_event = asyncio.Event()
        self.on_nominated = None  # callback(addr)
        self.arrival_us = 0  # when the datagram recv() returned last came in (_kernel_arrival_us)

    @property
    def remote_address(self) -> Optional[Tuple[str, int]]:
        pair = self._nominated.get(1)
        return pair.remote_addr if pair else None

    def data_received_at(self, data: bytes, component: int, arrival_us: int) -> None:
        self._queue.put_nowait((data, component, arrival_us))

    def data_received(self, data: bytes, component: int) -> None:
        # Every datagram carries its arrival time, so none is read with the one before's.
        self.data_received_at(data, component, time.time_ns() // 1000)

    async def recvfrom(self) -> Tuple[bytes, int]:
        data, component, self.arrival_us = await super().recvfrom()
        return data, component

    async def gather_candidates(self) -> None:
        if self._local_candidates_start:
            return
        self._local_candidates_start = True
        loop = asyncio.get_event_loop()
        _, protocol = await loop.create_datagram_endpoint(
            lambda: _LiteProtocol(self), local_addr=(_bind_address, 0)
        )
        host, port = protocol.transport.get_extra_info("sockname")[:2]
        protocol.local_candidate = Candidate(
            foundation=candidate_foundation("host", "udp", host),
            component=1,
            transport="udp",
            priority=candidate_priority(1, "host"),
            host=host,
            port=port,
            type="host",
        )
        self._protocols.append(protocol)
        self._local_candidates.append(protocol.local_candidate)
        self._local_candidates_end = True

    def restart(self) -> None:
        """New local credentials; the sockets and the selected pair stay, so
        media keeps flowing until the client's checks move it. The previous
        credentials stay valid until the first check with the new ones, as the
        client keeps checking with them until it applies the restart."""
        if self._previous is None:
            self._previous = (self.local_username, self.local_password)
        self.local_username = _random_ufrag()
        self.local_password = _random_pwd()

    def _credentials_of(self, message, raw_data):
        """The (ufrag, password) a check is signed with, or None."""
        username = message.attributes.get("USERNAME", "")
        candidates = [(self.local_username, self.local_password)]
        if self._previous is not None:
            candidates.append(self._previous)
        for ufrag, pwd in candidates:
            if not username.startswith(ufrag + ":"):
                continue
            try:
                stun.parse_message(raw_data, integrity_key=pwd.encode("utf8"))
            except ValueError:
                return None
            return ufrag, pwd
        return None

    async def connect(self) -> None:
        # Nothing to initiate: wait for the client's first valid check.
        if not self._local_candidates_end:
            raise ConnectionError("Local candidates gathering was not performed")
        await self._nominated_event.wait()
        if self._closed or not self._nominated:
            raise ConnectionError("ICE closed before a pair was selected")

    async def close(self) -> None:
        self._nominated_event.set()
        self._nominated.clear()
        for protocol in self._protocols:
            await protocol.close()
        self._protocols.clear()
        self._local_candidates.clear()
        if not self._closed:
            self._emit_event(aioice.ice.ConnectionClosed())
            self._closed = True
        # wake a pending recv
        self._queue.put_nowait((None, None))

    def request_received(self, message, addr, protocol, raw_data) -> None:
        if message.message_method != stun.Method.BINDING:
            self.respond_error(message, addr, protocol, (400, "Bad Request"))
            return
        creds = self._credentials_of(message, raw_data)
        if creds is None:
            self.respond_error(message, addr, protocol, (401, "Unauthorized"))
            return
        if creds[0] == self.local_username:
            self._previous = None

        response = stun.Message(
            message_method=stun.Method.BINDING,
            message_class=stun.Class.RESPONSE,
            transaction_id=message.transaction_id,
        )
        response.attributes["XOR-MAPPED-ADDRESS"] = addr
        response.add_message_integrity(creds[1].encode("utf8"))
        protocol.send_stun(response, addr)

        self._validated.add(addr)
        # As a router does, the first valid check selects its pair, so DTLS can start at once
        # rather than wait for the client's nomination (libwebrtc sends it with its next
        # scheduled check, seconds later on a long path); a nomination moves the pair.
        current = self._nominated.get(1)
        if "USE-CANDIDATE" in message.attributes or current is None:
            if current is None or current.remote_addr != addr or current.protocol is not protocol:
                remote = Candidate(
                    foundation=secrets.token_hex(4),
                    component=1,
                    transport="udp",
                    priority=message.attributes.get("PRIORITY", 0),
                    host=addr[0],
                    port=addr[1],
                    type="prflx",
                )
                pair = aioice.ice.CandidatePair(protocol, remote)
                pair.nominated = True
                pair.state = aioice.ice.CandidatePair.State.SUCCEEDED
                self._nominated[1] = pair
                logger.info("ICE lite: selected %s", addr)
                if self.on_nominated:
                    self.on_nominated(addr)
            self._nominated_event.set()
