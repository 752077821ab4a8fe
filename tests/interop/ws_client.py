#!/usr/bin/python3
"""A websocket client built on python3-websockets, written elsewhere, that checks the server side
of this project's fake sync server.

  ws_client.py URL [CA_FILE]

It logs in, sends a message in three fragments, answers {"type":"sync"} with the text ping, and
on {"type":"pong"} sends a message of 70,000 bytes and a ping frame, waits for the pong frame,
then closes with code 1000. Each event is printed as one line:
  connected | received <type> <length> | pong-frame | closed <code>
"""
import asyncio
import json
import ssl
import sys

import websockets


def say(*words):
    print(*words, flush=True)


async def main(url, ca_file):
    context = None
    if url.startswith("wss:"):
        context = ssl.create_default_context(cafile=ca_file)
    async with websockets.connect(url, ssl=context, ping_interval=None, compression=None,
                                  open_timeout=20) as ws:
        say("connected")
        await ws.send(json.dumps({"type": "login", "user_id": 42, "access_token": "at",
                                  "refresh_token": None, "core_version": "0.4.4"},
                                 separators=(",", ":")))
        leaves = ['"%040x"' % i for i in range(30)]
        text = '{"type":"repair_hash_tree","leaves":[' + ",".join(leaves) + "]}"
        third = len(text) // 3
        await ws.send([text[:third], text[third:2 * third], text[2 * third:]])
        async for message in ws:
            kind = json.loads(message).get("type")
            say("received", kind, len(message))
            if kind == "sync":
                await ws.send('{"type":"ping"}')
            elif kind == "pong":
                await ws.send(json.dumps({"type": "repair_hash_tree",
                                          "leaves": ["%064x" % i for i in range(1050)]}))
                pong = await ws.ping(b"interop")
                await asyncio.wait_for(pong, 20)
                say("pong-frame")
                await ws.close(1000)
        say("closed", ws.close_code)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None))
