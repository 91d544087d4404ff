"""``mirvo serve``: plan an observation in the browser. A local web
application over the package: set up the array, target, night, spectral
set-up, instrument and source, see the altitude, uv coverage and what the
instrument would measure, compare two models, and download the observation
file, the OIFITS file and the plots."""

import argparse
import asyncio
import signal
import sys
import webbrowser


def main(argv):
    parser = argparse.ArgumentParser(
        prog="mirvo serve",
        description="Plan an observation in the browser: a local web application that "
                    "simulates as you edit.")
    parser.add_argument("--port", type=int, default=8765,
                        help="port to listen on (default 8765; 0 picks a free one)")
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1, this computer only; "
                             "another address also answers other hosts)")
    parser.add_argument("--open", action="store_true", help="open the page in the browser")
    options = parser.parse_args(argv)
    if not 0 <= options.port <= 65535:
        print(f"mirvo: serve: --port {options.port} is not a port (0 to 65535)", file=sys.stderr)
        return 2
    try:
        from aiohttp import web
    except ImportError as e:
        print(f"mirvo: serve needs aiohttp (Debian: apt-get install python3-aiohttp): {e}",
              file=sys.stderr)
        return 2
    from .app import Server, _is_loopback

    local = options.host in ("localhost",) or _is_loopback(options.host)
    server = Server(allow_remote=not local)
    return asyncio.run(_serve(web, server, options))


async def _serve(web, server, options):
    runner = web.AppRunner(server.app, access_log=None)
    await runner.setup()
    try:
        site = web.TCPSite(runner, options.host, options.port)
        try:
            await site.start()
        except OSError as e:
            print(f"mirvo: serve: cannot listen on {options.host} port {options.port}: "
                  f"{e.strerror or e} (choose another with --port)", file=sys.stderr)
            return 2
        sockets = site._server.sockets if site._server else []
        port = sockets[0].getsockname()[1] if sockets else options.port
        host = options.host if ":" not in options.host else f"[{options.host}]"
        url = f"http://{'127.0.0.1' if host in ('0.0.0.0', '[::]') else host}:{port}/"
        print(f"mirvo serve: {url} (Ctrl-C stops it; files live in {server.folder})", flush=True)
        if options.open:
            webbrowser.open(url)
        # Interrupted or terminated, the server stops and removes its folder.
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for number in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(number, stop.set)
        await stop.wait()
    finally:
        await runner.cleanup()
    return 0
