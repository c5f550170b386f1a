"""The one aiohttp application that serves everything on one port."""
from aiohttp import web

from . import admin, im, pages, rest
from .config import HOST, MAX_BODY, Config
from .store import Store, load_seed_file


def build_app(config=None, store=None):
    config = config or Config()
    if config.host != HOST:
        raise ValueError("the local service binds %s only" % HOST)
    app = web.Application(client_max_size=MAX_BODY)
    app["config"] = config
    if store is None:
        store = Store()
        if config.seed:
            store.load_seed(load_seed_file(config.seed))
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
    return app
