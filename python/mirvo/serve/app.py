"""The web application of `mirvo serve`: the page, its static files and
the endpoints the page calls. Runs of the library go to worker threads, so
the server keeps answering while one is under way."""

import asyncio
import ipaddress
import json
import logging
import os
import re
import shutil
import tempfile
import tomllib
from urllib.parse import unquote

from aiohttp import web

from .. import _mirvo
from .._errors import Error
from . import planner

HERE = os.path.dirname(os.path.abspath(__file__))
STATIC = os.path.join(HERE, "static")
BUNDLED = os.path.join(HERE, "examples")
# Uploads larger than this are refused (model cubes and real files are far
# smaller).
MAX_UPLOAD = 256 * 1024 * 1024
UPLOAD_KINDS = {"adf": (".adf", ".txt", ""), "image": (".fits", ".fit", ".fts"),
                "oifits": (".fits", ".oifits", ".fit")}
_LOOPBACK_NAMES = {"localhost", "127.0.0.1", "::1", "[::1]"}
_SAFE_NAME = re.compile(r"[^A-Za-z0-9._+-]")
FOLDER_KEY = web.AppKey("folder", str) if hasattr(web, "AppKey") else "folder"
log = logging.getLogger("mirvo.serve")


def _is_loopback(address):
    try:
        return ipaddress.ip_address(address.split("%")[0]).is_loopback
    except ValueError:
        return False


def _refuse(status, message, field=None):
    return web.json_response({"error": message, "field": field}, status=status)


def guard(allow_remote):
    """Refuses requests from other hosts, pages of other sites and host
    names that are not the loopback's, unless the server was asked to
    listen beyond it."""

    @web.middleware
    async def middleware(request, handler):
        if not allow_remote:
            if not _is_loopback(request.remote or ""):
                return _refuse(403, "mirvo serve answers only this computer (see --host)")
            host = (request.host or "").rsplit(":", 1)[0] if not (request.host or "").startswith(
                "[") else request.host.split("]")[0] + "]"
            if host not in _LOOPBACK_NAMES:
                return _refuse(403, f"mirvo serve answers only requests for localhost, not {host}")
        origin = request.headers.get("Origin")
        if request.method == "POST" and origin and origin.split("://", 1)[-1] != request.host:
            return _refuse(403, f"requests from {origin} are refused")
        try:
            return await handler(request)
        except web.HTTPException:
            raise
        except planner.PlanError as e:
            return _refuse(400, str(e), e.field)
        except Error as e:
            return _refuse(400, str(e), planner.field_of(str(e)))
        except Exception as e:  # the server outlives any request
            log.exception("request %s failed", request.path)
            return _refuse(500, f"internal error: {type(e).__name__}: {e}")

    return middleware


def _files(request):
    folder = request.app[FOLDER_KEY]
    return planner.Files(BUNDLED, os.path.join(folder, "uploads"))


async def _in_thread(function, *args):
    return await asyncio.get_running_loop().run_in_executor(None, function, *args)


async def _body(request):
    try:
        body = await request.json()
    except (json.JSONDecodeError, UnicodeDecodeError):
        raise planner.PlanError("the request is not JSON") from None
    if not isinstance(body, dict):
        raise planner.PlanError("the request must be a JSON object")
    return body


def _stations(path):
    """Station names of an Array Description File, for the page's choice
    (the program checks the file when it simulates)."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    return [line[:4].strip() for line in lines if line[:4].strip()]


def _plan_of(document):
    """An observation file's sections as the page holds them (dates as
    text)."""
    def plain(value):
        if isinstance(value, dict):
            return {k: plain(v) for k, v in value.items()}
        if isinstance(value, list):
            return [plain(v) for v in value]
        if hasattr(value, "isoformat"):
            return value.isoformat()
        return value
    return plain(document)


def setup_data():
    """What the page offers: bundled arrays and examples, component kinds,
    noise parameters."""
    arrays, examples = {}, {}
    for name in sorted(os.listdir(BUNDLED)):
        path = os.path.join(BUNDLED, name)
        if name.endswith(".adf"):
            arrays[name] = _stations(path)
        elif name.endswith(".toml"):
            with open(path, "rb") as f:
                document = tomllib.load(f)
            if "observation" in document and "source" in document:
                examples[name[:-5]] = _plan_of(document)
    kinds = [{"name": name, "keys": list(keys)} for name, _, keys in _mirvo.component_kinds()]
    kinds.append({"name": "image", "keys": ["file", "pixel_scale", "transform"]})
    noise = [{"name": name, "type": kind, "default": default, "unit": unit, "meaning": meaning}
             for name, kind, default, unit, meaning, settable in _mirvo.noise_parameters()
             if settable]
    return {"version": _mirvo.__version__, "arrays": arrays, "examples": examples,
            "bundled": sorted(os.listdir(BUNDLED)),
            "kinds": kinds, "noise": noise}


async def index(request):
    return web.FileResponse(os.path.join(STATIC, "index.html"))


async def setup(request):
    data = await _in_thread(setup_data)
    files = _files(request)
    data["uploads"] = sorted(os.listdir(files.uploads))
    return web.json_response(data)


async def upload(request):
    kind = request.query.get("kind", "")
    if kind not in UPLOAD_KINDS:
        raise planner.PlanError(f"upload: unknown kind '{kind}' (adf, image or oifits)", "upload")
    reader = await request.multipart()
    part = await reader.next()
    if part is None or not part.filename:
        raise planner.PlanError("upload: no file in the request", kind)
    name = _SAFE_NAME.sub("_", os.path.basename(unquote(part.filename))).lstrip(".") or "upload"
    if os.path.splitext(name)[1].lower() not in UPLOAD_KINDS[kind]:
        raise planner.PlanError(f"{name}: a {kind} file ends in "
                                + " or ".join(e for e in UPLOAD_KINDS[kind] if e), kind)
    files = _files(request)
    handle, temporary = tempfile.mkstemp(dir=files.uploads, prefix=".part-")
    size = 0
    try:
        with os.fdopen(handle, "wb") as out:
            while chunk := await part.read_chunk():
                size += len(chunk)
                if size > MAX_UPLOAD:
                    raise planner.PlanError(f"{name}: larger than {MAX_UPLOAD >> 20} MB", kind)
                out.write(chunk)
        os.replace(temporary, os.path.join(files.uploads, name))
    except BaseException:
        os.unlink(temporary)
        raise
    answer = {"name": name, "kind": kind}
    path = os.path.join(files.uploads, name)
    if kind == "adf":
        answer["stations"] = _stations(path)
    elif kind == "oifits":
        answer.update(await _in_thread(_oifits_summary, path, name))
    return web.json_response(answer)


def _oifits_summary(path, name):
    from ..oifits import read
    try:
        data = read(path)
    except Error as e:
        os.unlink(path)
        raise planner.PlanError(str(e), "like") from None
    stations = [s["name"] for a in data.arrays for s in a.stations]
    channels = sum(len(w.eff_wave) for w in data.wavelengths)
    return {"stations": stations, "channels": channels,
            "targets": [t.name for t in data.targets],
            "rows": sum(t.rows for t in data.vis2)}


async def plan(request):
    body = await _body(request)
    views = await _in_thread(planner.plan_views, body.get("plan"), body.get("second"),
                             _files(request), request.app[FOLDER_KEY])
    views.pop("_data", None)
    return web.json_response(views, status=400 if "error" in views else 200)


async def download_observation(request):
    body = await _body(request)
    text = await _in_thread(planner.observation_text, body.get("plan"), _files(request))
    return web.Response(text=text, content_type="application/toml", headers={
        "Content-Disposition": 'attachment; filename="observation.toml"'})


async def download_oifits(request):
    body = await _body(request)
    version = body.get("oifits", 1)
    if version not in (1, 2):
        raise planner.PlanError(f"oifits must be 1 or 2, not {version!r}", "output.oifits")
    data = await _in_thread(planner.simulate_file, body.get("plan"), _files(request),
                            request.app[FOLDER_KEY], version)
    return web.Response(body=data, content_type="application/fits", headers={
        "Content-Disposition": 'attachment; filename="observation.fits"'})


def make_app(folder, allow_remote=False):
    """The application; every file it writes goes under `folder`."""
    os.makedirs(os.path.join(folder, "uploads"), exist_ok=True)
    app = web.Application(middlewares=[guard(allow_remote)], client_max_size=MAX_UPLOAD + 65536)
    app[FOLDER_KEY] = folder
    app.router.add_get("/", index)
    app.router.add_get("/api/setup", setup)
    app.router.add_post("/api/upload", upload)
    app.router.add_post("/api/plan", plan)
    app.router.add_post("/api/download/observation", download_observation)
    app.router.add_post("/api/download/oifits", download_oifits)
    app.router.add_static("/static/", STATIC, follow_symlinks=False)
    return app


class Server:
    """The application in a temporary folder of its own, removed when the
    server stops."""

    def __init__(self, allow_remote=False):
        self.folder = tempfile.mkdtemp(prefix="mirvo-serve-")
        self.app = make_app(self.folder, allow_remote)

        async def remove(app):
            shutil.rmtree(self.folder, ignore_errors=True)
        self.app.on_cleanup.append(remove)
