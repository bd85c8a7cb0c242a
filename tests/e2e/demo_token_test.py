"""The demo backend's secret, checked at the ASGI level: a request or WebSocket
without the run's secret (header, first-address query or session cookie) never
reaches the app. Run with Debian's python3 from the project's root."""

import asyncio
import os
import sys

SECRET = "5e" * 32
os.environ["QUARN_TOKEN"] = SECRET
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "demo"))
from server.app import SESSION, RequireToken  # noqa: E402

COOKIE = f"quarn_session_9={SESSION}".encode()


async def app(scope, receive, send):
    if scope["type"] == "websocket":
        await send({"type": "websocket.accept"})
    else:
        await send({"type": "http.response.start", "status": 200, "headers": []})
        await send({"type": "http.response.body", "body": b"app"})


def first_message(kind, headers=(), query=b""):
    sent = []

    async def send(message):
        sent.append(message)

    async def receive():
        return {"type": "websocket.connect" if kind == "websocket" else "http.request"}

    scope = {"type": kind, "path": "/", "raw_path": b"/", "query_string": query,
             "headers": list(headers), "server": ("127.0.0.1", 9), "scheme": "http",
             "root_path": "", "method": "GET", "http_version": "1.1"}
    asyncio.run(RequireToken(app)(scope, receive, send))
    first = sent[0]
    return first["type"], first.get("status", first.get("code"))


CASES = [
    ("request without the secret", "http", (), b"", ("http.response.start", 403)),
    ("request with the header", "http", [(b"x-quarn-token", SECRET.encode())], b"",
     ("http.response.start", 200)),
    ("request with a wrong header", "http", [(b"x-quarn-token", b"00" * 32)], b"",
     ("http.response.start", 403)),
    ("first address with the secret", "http", (), b"quarn_token=" + SECRET.encode(),
     ("http.response.start", 303)),
    ("request with the session", "http", [(b"cookie", COOKIE)], b"", ("http.response.start", 200)),
    ("WebSocket without the secret", "websocket", (), b"", ("websocket.close", 1008)),
    ("WebSocket with the secret in the query", "websocket", (),
     b"quarn_token=" + SECRET.encode(), ("websocket.close", 1008)),
    ("WebSocket with the session", "websocket", [(b"cookie", COOKIE)], b"",
     ("websocket.accept", None)),
    ("WebSocket with the header", "websocket", [(b"x-quarn-token", SECRET.encode())], b"",
     ("websocket.accept", None)),
]

failed = 0
for name, kind, headers, query, want in CASES:
    got = first_message(kind, headers, query)
    if got != want:
        failed += 1
        print(f"FAIL {name}: {got}, not {want}")
print(f"{len(CASES) - failed} of {len(CASES)} cases as expected")
sys.exit(1 if failed else 0)
