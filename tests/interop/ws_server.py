#!/usr/bin/python3
"""A sync-server stand-in built on python3-websockets, a websocket implementation written
elsewhere, so the core's framing is checked against more than this project's own fake.

Listens on 127.0.0.1 at a free port and prints "port N" first. Per connection it takes the login
first, then pushes {"type":"sync"} and sends a websocket ping frame; a text {"type":"ping"} is
answered with {"type":"pong"}; the first text {"type":"pong"} (the answer the channel gives to a
ping frame) ends the connection with a close frame. Every event is printed as one line:
  connected <n> | received <n> <text> | fault <n> <what> | pong-frame <n> | closed <n> <code>
"""
import asyncio
import json
import sys

import websockets


def say(*words):
    print(*words, flush=True)


async def main():
    counter = 0

    async def channel(ws, path=None):
        nonlocal counter
        counter += 1
        n = counter
        say("connected", n, getattr(ws, "path", path))
        try:
            first = await ws.recv()
            say("received", n, first)
            if isinstance(first, bytes) or json.loads(first).get("type") != "login":
                say("fault", n, "the first message is not the login")
                await ws.close(1008)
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

    # No automatic keep-alive: the one ping frame above is the test's.
    async with websockets.serve(channel, "127.0.0.1", 0, ping_interval=None,
                                compression=None) as server:
        say("port", server.sockets[0].getsockname()[1])
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
