"""Command line: /usr/bin/python3 -m localservice [--port N] [--state-dir DIR] [--admin]
[--seed PATH] [--im-key-file PATH] [--im-app-id N] [--store-version V] [--token-lifetime S]
[--host ADDR]"""
import argparse
import asyncio
import json
import logging
import os
import signal
import sys

from aiohttp import web

from .app import build_app
from .store import StateError
from .config import DEFAULT_IM_APP_ID, DEFAULT_SEED, HOST, TOKEN_LIFETIME_S, Config, check_host, read_key_file


def parse(argv):
    ap = argparse.ArgumentParser(prog="localservice", description="Local stand-in for the meeting service.")
    ap.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    ap.add_argument("--host", default=HOST,
                    help="address to listen on and offer for media (default %s); for a test network "
                         "namespace of its own, whose address only the namespaces see" % HOST)
    ap.add_argument("--state-dir", help="folder the service keeps its state in; without it nothing outlives the process")
    ap.add_argument("--admin", action="store_true", help="serve the test controls under /admin/")
    ap.add_argument("--seed", default=DEFAULT_SEED, help="seed data (JSON)")
    ap.add_argument("--im-key-file", help="file holding the IM signing key; without it a random key is used")
    ap.add_argument("--im-app-id", type=int, default=DEFAULT_IM_APP_ID)
    ap.add_argument("--store-version", default="1.0.0", help="version the store lookup reports")
    ap.add_argument("--token-lifetime", type=int, default=TOKEN_LIFETIME_S, metavar="SECONDS",
                    help="how long a login token stays good (default %d, a week)" % TOKEN_LIFETIME_S)
    args = ap.parse_args(argv)
    if not 0 <= args.port <= 65535:
        ap.error("--port must be 0 to 65535")
    try:
        args.host = check_host(args.host)
    except ValueError as e:
        ap.error("--host: %s" % e)
    if args.token_lifetime < 1:
        ap.error("--token-lifetime must be at least 1 second")
    config = Config(port=args.port, admin=args.admin, seed=args.seed, im_app_id=args.im_app_id,
                    store_version=args.store_version, token_lifetime_s=args.token_lifetime, host=args.host)
    if args.state_dir:
        try:
            os.makedirs(args.state_dir, mode=0o700, exist_ok=True)
        except OSError as e:
            ap.error("cannot use --state-dir: %s" % e)
        if not os.access(args.state_dir, os.W_OK | os.X_OK):
            ap.error("cannot use --state-dir: %s is not a writable folder" % args.state_dir)
        config.state_dir = args.state_dir
    if args.im_key_file:
        try:
            config.im_key = read_key_file(args.im_key_file)
        except (OSError, ValueError) as e:
            ap.error("cannot use --im-key-file: %s" % e)
    return config


async def serve(config):
    try:
        app = build_app(config)
    except StateError as e:
        print("localservice: %s" % e, file=sys.stderr)
        return 1
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    # The listening socket takes SO_REUSEADDR (asyncio's default here), so a service started
    # again on the port of one that was just killed binds it at once.
    site = web.TCPSite(runner, config.host, config.port, reuse_address=True)
    try:
        await site.start()
    except OSError as e:
        await runner.cleanup()
        print("localservice: cannot listen on %s:%d: %s" % (config.host, config.port, e.strerror or e), file=sys.stderr)
        return 1
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    config.bound_port = runner.addresses[0][1]
    sys.stdout.write(json.dumps(config.addresses()) + "\n")
    sys.stdout.flush()
    try:
        await stop.wait()
    finally:
        await runner.cleanup()
    return 0


def main(argv=None):
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr, format="localservice: %(message)s")
    config = parse(sys.argv[1:] if argv is None else argv)
    sys.exit(asyncio.run(serve(config)))


if __name__ == "__main__":
    main()
