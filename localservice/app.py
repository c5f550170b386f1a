"""The one aiohttp application that serves everything on one port."""
import asyncio
import contextlib

from aiohttp import web

from . import admin, im, pages, rest
from .config import MAX_BODY, Config, check_host
from .media import ice
from .store import Store, db_path, load_seed_file

ALIVE_INTERVAL_S = 2.0


def open_store(config):
    """The store of the config's state folder (in memory without one); the seed goes into
    an empty database only."""
    store = Store(db_path(config.state_dir), token_lifetime_s=config.token_lifetime_s)
    if config.seed:
        store.seed_once(load_seed_file(config.seed))
    return store


async def _note_alive(store):
    while True:
        store.mark_alive()
        await asyncio.sleep(ALIVE_INTERVAL_S)


def build_app(config=None, store=None):
    config = config or Config()
    config.host = check_host(config.host)
    ice.set_bind_address(config.host)
    # The refusals are test controls: without --admin nothing turns them on.
    app = web.Application(client_max_size=MAX_BODY, middlewares=[admin.refusals] if config.admin else [])
    app["config"] = config
    if store is None:
        store = open_store(config)
    store.token_lifetime_s = config.token_lifetime_s
    app["store"] = store
    app["controls"] = admin.Controls(recording=config.admin)
    app["im"] = im.Hub(store, config)
    rest.add_routes(app)
    pages.add_routes(app)
    im.add_routes(app, app["im"])
    if config.admin:
        admin.add_routes(app)
    from .signaling import attach
    attach(app)

    async def start_alive(app):
        app["alive"] = asyncio.ensure_future(_note_alive(store))

    async def stop_alive(app):
        app["alive"].cancel()
        with contextlib.suppress(asyncio.CancelledError):
            await app["alive"]
        store.mark_alive()
        store.close()

    app.on_startup.append(start_alive)
    app.on_cleanup.append(stop_alive)
    return app
