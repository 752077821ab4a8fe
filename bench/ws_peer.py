#!/usr/bin/python3
"""The websocket client a user would pick instead of ours, for ws_bench: python3-websockets,
driven line by line on standard input, answering on standard output.

  ws_peer.py URL

  open          opens a new connection (the last one closed first), no certificate checks:
                "open <seconds from the call to the open channel>"
  recv N        takes N messages on the open connection: "got"
  send N TEXT   sends TEXT N times, each its own message, and waits until written: "sent"
  cpu           "cpu <user+system seconds of this process>"
  close         closes the connection: "closed"
"""
import asyncio
import os
import ssl
import sys
import time

import websockets


def say(*words):
    print(*words, flush=True)


async def main(url):
    loop = asyncio.get_running_loop()
    context = None
    if url.startswith("wss:"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    ws = None
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        words = line.split(" ", 2)
        command = words[0].strip()
        if command == "open":
            if ws is not None:
                await ws.close()
            t0 = time.perf_counter()
            ws = await websockets.connect(url, ssl=context, compression=None, max_queue=None,
                                          open_timeout=20)
            say("open", time.perf_counter() - t0)
        elif command == "recv":
            for _ in range(int(words[1])):
                await ws.recv()
            say("got")
        elif command == "send":
            text = words[2].rstrip("\n")
            for _ in range(int(words[1])):
                await ws.send(text)
            say("sent")
        elif command == "cpu":
            times = os.times()
            say("cpu", times.user + times.system)
        elif command == "close":
            if ws is not None:
                await ws.close()
                ws = None
            say("closed")


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
