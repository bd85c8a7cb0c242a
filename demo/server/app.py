"""The example backend: a health route for the launcher, a stored login the
page can see and the launcher's `dramabox_clear_login` clears, and the built web
interface at "/".

Run by the launcher as
    python -m uvicorn server.app:app --host 127.0.0.1 --port PORT
from the folder that holds server/, with QUARN_STATIC naming the interface
folder, QUARN_LOGIN_PROFILE the login folder and QUARN_TOKEN the run's secret.
"""

import hmac
import logging
import os
import re
import secrets
from pathlib import Path
from urllib.parse import urlencode

from starlette.applications import Starlette
from starlette.requests import HTTPConnection
from starlette.responses import JSONResponse, PlainTextResponse, RedirectResponse
from starlette.routing import Mount, Route
from starlette.staticfiles import StaticFiles

APP_DIR = Path(__file__).resolve().parent.parent
# Beside server/ by default, so the package also runs by hand.
STATIC_DIR = os.environ.get("QUARN_STATIC") or str(APP_DIR / "dist" / "ui")
# Where the launcher keeps the login; beside the executable when it does not say.
LOGIN_DIR = Path(os.environ.get("QUARN_LOGIN_PROFILE") or APP_DIR / "cache" / "dramabox" / "webview")
MARKER = LOGIN_DIR / "demo-login.txt"

# The run's secret: the launcher's health probe carries it in a header, and
# once the health answer says it is taken, the window's first request in the
# query, which gets a session cookie of this server's own in exchange. Without
# it set, every request is let in.
TOKEN = os.environ.get("QUARN_TOKEN", "")
TOKEN_PARAM = "quarn_token"
SESSION = secrets.token_hex(32)


def same(given, secret):
    return bool(given) and hmac.compare_digest(given.encode(), secret.encode())


class RequireToken:
    def __init__(self, app):
        self.app = app

    async def __call__(self, scope, receive, send):
        # Requests and WebSockets alike; only the server's own life events pass.
        if scope["type"] not in ("http", "websocket") or not TOKEN:
            return await self.app(scope, receive, send)
        request = HTTPConnection(scope)
        # Cookies ignore the port: the name keeps this server's apart.
        cookie = f"quarn_session_{scope['server'][1]}"
        if scope["type"] == "http" and same(request.query_params.get(TOKEN_PARAM), TOKEN):
            rest = [(k, v) for k, v in request.query_params.multi_items() if k != TOKEN_PARAM]
            clean = request.url.path + ("?" + urlencode(rest) if rest else "")
            response = RedirectResponse(clean, status_code=303)
            response.set_cookie(cookie, SESSION, httponly=True, samesite="strict")
        elif same(request.headers.get("x-quarn-token"), TOKEN) or same(
            request.cookies.get(cookie), SESSION
        ):
            return await self.app(scope, receive, send)
        elif scope["type"] == "websocket":
            # Refused before it is accepted: the handshake gets 403.
            return await send({"type": "websocket.close", "code": 1008})
        else:
            response = PlainTextResponse("forbidden", status_code=403)
        await response(scope, receive, send)


class HideToken(logging.Filter):
    """Keeps the secret out of the access log, which the launcher writes to its log."""

    pattern = re.compile(TOKEN_PARAM + "=[^&\\s]*")

    def filter(self, record):
        if isinstance(record.args, tuple):
            record.args = tuple(
                self.pattern.sub(TOKEN_PARAM + "=-", a) if isinstance(a, str) else a
                for a in record.args
            )
        return True


logging.getLogger("uvicorn.access").addFilter(HideToken())


def log_in():
    # What a real login would leave there; a folder it cannot write is said, not fatal.
    try:
        LOGIN_DIR.mkdir(parents=True, exist_ok=True)
        MARKER.write_text("demo login\n")
    except OSError as e:
        print(f"demo: cannot keep the login in {LOGIN_DIR}: {e}", flush=True)


async def health(request):
    # Says the token is taken, so the launcher's window brings it along.
    return JSONResponse({"status": "ok"}, headers={"X-Quarn-Token-Taken": "1"} if TOKEN else None)


async def login(request):
    if request.method == "POST":
        log_in()
    return JSONResponse({"present": MARKER.exists(), "folder": str(LOGIN_DIR)})


app = Starlette(
    routes=[
        Route("/health", health),
        Route("/login", login, methods=["GET", "POST"]),
        # A missing folder fails at start-up: the launcher then sees the exit.
        Mount("/", app=StaticFiles(directory=STATIC_DIR, html=True), name="ui"),
    ],
    on_startup=[log_in],
)
app.add_middleware(RequireToken)
