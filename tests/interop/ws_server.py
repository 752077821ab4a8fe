#!/usr/bin/python3
"""A sync-server stand-in built on python3-websockets, a websocket implementation written
elsewhere, so the core's framing is checked against more than this project's own fake.

  ws_server.py [--keepalive INTERVAL TIMEOUT]

Listens on 127.0.0.1 at a free port and prints "port N" first. Per connection it takes the login
first, then pushes {"type":"sync"} and sends a websocket ping frame; a text {"type":"ping"} is
answered with {"type":"pong"}; the first text {"type":"pong"} (the answer the channel gives to a
ping frame) ends the connection with a close frame.

With --keepalive the library's own keep-alive runs instead: a ping frame every INTERVAL seconds,
and the connection is failed (code 1011) when its pong frame has not come within TIMEOUT. After
the login the server only listens; each pong frame that answers one of its pings (the same
payload) is counted.

Every event is printed as one line:
  connected <n> | received <n> <text> | fault <n> <what> | pong-frame <n> | closed <n> <code>
  | pongs <n> <count> (keep-alive: pong frames that answered a ping, so far)
"""
import argparse
import asyncio
import json
import sys

import websockets
from websockets.frames import Opcode
from websockets.legacy.server import WebSocketServerProtocol


def say(*words):
    print(*words, flush=True)


class CountingPongs(WebSocketServerProtocol):
    """Counts the pong frames whose payload is that of a ping still waiting for its answer."""

    number = 0
    pongs = 0

    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        if frame.opcode == Opcode.PONG and frame.data in self.pings:
            self.pongs += 1
            say("pongs", self.number, self.pongs)
        return frame


async def main(keepalive):
    counter = 0

    async def channel(ws, path=None):
        nonlocal counter
        counter += 1
        n = counter
        ws.number = n
        say("connected", n, getattr(ws, "path", path))
        try:
            first = await ws.recv()
            say("received", n, first)
            if isinstance(first, bytes) or json.loads(first).get("type") != "login":
                say("fault", n, "the first message is not the login")
                await ws.close(1008)
                return
            if keepalive:
                async for text in ws:
                    say("received", n, text)
                say("closed", n, ws.close_code)
                return
            await ws.send('{"type":"sync"}')
            pong = await ws.ping(b"tuvel")

            async def pong_frame():
                await pong
                say("pong-frame", n)

            asyncio.ensure_future(pong_frame())
            async for text in ws:
                say("received", n, text)
                if isinstance(text, bytes):
                    continue
                kind = json.loads(text).get("type")
                if kind == "ping":
                    await ws.send('{"type":"pong"}')
                elif kind == "pong":
                    await ws.close(1000)
        except websockets.ConnectionClosed:
            pass
        except ValueError as e:
            say("fault", n, "not JSON:", e)
        say("closed", n, ws.close_code)

    # Without --keepalive no automatic keep-alive: the one ping frame above is the test's.
    interval, timeout = keepalive if keepalive else (None, None)
    async with websockets.serve(channel, "127.0.0.1", 0, ping_interval=interval,
                                ping_timeout=timeout, compression=None,
                                create_protocol=CountingPongs) as server:
        say("port", server.sockets[0].getsockname()[1])
        await asyncio.Future()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--keepalive", nargs=2, type=float, metavar=("INTERVAL", "TIMEOUT"))
    try:
        asyncio.run(main(parser.parse_args().keepalive))
    except KeyboardInterrupt:
        sys.exit(0)
