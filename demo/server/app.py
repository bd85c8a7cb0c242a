"""The example backend: a health route for the launcher and the built web
interface at "/".

Run by the launcher as
    python -m uvicorn server.app:app --host 127.0.0.1 --port PORT
from the folder that holds server/, with QUARN_STATIC naming the interface folder.
"""

import os
from pathlib import Path

from starlette.applications import Starlette
from starlette.responses import JSONResponse
from starlette.routing import Mount, Route
from starlette.staticfiles import StaticFiles

# Beside server/ by default, so the package also runs by hand.
STATIC_DIR = os.environ.get("QUARN_STATIC") or str(
    Path(__file__).resolve().parent.parent / "dist" / "ui"
)


async def health(request):
    return JSONResponse({"status": "ok"})


app = Starlette(
    routes=[
        Route("/health", health),
        # A missing folder fails at start-up: the launcher then sees the exit.
        Mount("/", app=StaticFiles(directory=STATIC_DIR, html=True), name="ui"),
    ]
)
