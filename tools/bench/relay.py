"""A link of a given delay on loopback: a TCP relay that holds every byte
DELAY ms each way before it passes it on, in order.

  relay.py DELAY_MS UPSTREAM LISTEN[:hidecapa]...

Listens on each LISTEN address, ports 110 (POP3) and 143 (IMAP), and
relays every connection to UPSTREAM, on the same port. Each direction is a
queue of chunks stamped with the time they arrived: a chunk leaves at its
stamp plus the delay, so the delays of chunks in flight overlap as on a real
link and the relay adds no wait of its own. The connection to the server is opened one delay after the client's, as
a handshake's first packet would arrive, so the greeting comes one round trip
after the connect, as it would from a server that far away.

A listener marked :hidecapa makes the POP3 server a server of RFC 1939
commands only: every CAPA line the client sends reaches the server as XCAPA,
which it refuses as a command it does not know, in order with the rest.

Prints "ready" on stdout once every listener accepts; runs until killed."""
import asyncio
import sys
import time

POP3_PORT = 110
PORTS = (POP3_PORT, 143)
CHUNK = 65536


def hide_capa():
    """A filter of the client's bytes that renames CAPA; lines are whole
    when they pass, so a command cut between two chunks is still seen."""
    pending = bytearray()

    def apply(data):
        pending.extend(data)
        end = pending.rfind(b"\n") + 1
        lines, rest = bytes(pending[:end]), bytes(pending[end:])
        pending[:] = rest
        out = []
        for line in lines.splitlines(keepends=True):
            if line.rstrip(b"\r\n").upper() == b"CAPA":
                line = b"X" + line
            out.append(line)
        return b"".join(out)
    return apply


async def carry(reader, writer, delay, connected=None, transform=None):
    """Reads as fast as the peer sends; a second task writes each chunk when
    its time comes. EOF travels the same way, after the bytes before it."""
    queue = asyncio.Queue()

    async def read():
        while True:
            data = await reader.read(CHUNK)
            due = time.monotonic() + delay
            if not data:
                await queue.put((due, b""))
                return
            if transform is not None:
                # A line not yet whole waits for its end.
                data = transform(data)
                if not data:
                    continue
            await queue.put((due, data))

    async def write():
        if connected is not None:
            await connected.wait()
        out = writer()
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if out.can_write_eof():
                    out.write_eof()
                return
            out.write(data)
            await out.drain()

    reading = asyncio.ensure_future(read())
    try:
        await write()
    finally:
        reading.cancel()


async def serve(client_reader, client_writer, delay, upstream, port, hiding):
    connected = asyncio.Event()
    server = {}
    # The client's bytes are stamped as they come, even before the server
    # is reached.
    upward = asyncio.ensure_future(
        carry(client_reader, lambda: server["writer"], delay, connected,
              hide_capa() if hiding else None))
    try:
        # The handshake's first packet reaches the server one delay later.
        await asyncio.sleep(delay)
        server["reader"], server["writer"] = await asyncio.open_connection(upstream, port)
    except OSError:
        upward.cancel()
        client_writer.close()
        return
    connected.set()
    downward = carry(server["reader"], lambda: client_writer, delay)
    try:
        await asyncio.gather(upward, downward)
    except (ConnectionError, OSError):
        pass
    finally:
        for w in (client_writer, server["writer"]):
            w.close()


async def main(delay_ms, upstream, listens):
    delay = delay_ms / 1000.0
    servers = []
    for listen in listens:
        address, _, mark = listen.partition(":")
        for port in PORTS:
            hiding = mark == "hidecapa" and port == POP3_PORT

            def handler(r, w, port=port, hiding=hiding):
                return serve(r, w, delay, upstream, port, hiding)
            servers.append(await asyncio.start_server(handler, address, port, reuse_address=True))
    print("ready", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    asyncio.run(main(float(sys.argv[1]), sys.argv[2], sys.argv[3:]))
