"""Tile rectangles of the composite for the room's layouts."""

import math
from typing import List, Tuple

from .composite import HEIGHT, WIDTH, Tile

GRID = 0
SPEAKER = 1
CUSTOM = 2

LAYOUTS = [
    {"name": "宫格视图", "type": GRID},
    {"name": "演讲者视图", "type": SPEAKER},
    {"name": "自定义视图", "type": CUSTOM},
]
LAYOUT_TYPES = {entry["type"] for entry in LAYOUTS}


def _even(v: float) -> int:
    return int(v) & ~1


def compute_tiles(
    layout: int,
    entries: List[Tuple[str, str, bool]],
    share_key: str = "",
    width: int = WIDTH,
    height: int = HEIGHT,
) -> List[Tile]:
    """entries: (key, name, show_video) with the main picture first. A screen
    share (share_key among the keys) takes the main area."""
    if not entries:
        return []
    if share_key:
        main = [e for e in entries if e[0] == share_key]
        rest = [e for e in entries if e[0] != share_key]
        return _speaker(main + rest, width, height)
    if layout == GRID:
        return _grid(entries, width, height)
    if layout == SPEAKER:
        return _speaker(entries, width, height)
    return _custom(entries, width, height)


def _grid(entries, width, height) -> List[Tile]:
    canvas = (width, height)
    n = len(entries)
    cols = math.ceil(math.sqrt(n))
    rows = math.ceil(n / cols)
    cw, ch = _even(width / cols), _even(height / rows)
    tiles = []
    for i, (key, name, video) in enumerate(entries):
        r, c = divmod(i, cols)
        # centre a short last row
        in_row = min(cols, n - r * cols)
        ox = _even((width - in_row * cw) / 2)
        tiles.append(Tile(key, ox + c * cw, r * ch, cw, ch, name, video, canvas))
    return tiles


def _speaker(entries, width, height) -> List[Tile]:
    canvas = (width, height)
    if len(entries) == 1:
        key, name, video = entries[0]
        return [Tile(key, 0, 0, width, height, name, video, canvas)]
    side_w = _even(width / 4)
    main_w = width - side_w
    key, name, video = entries[0]
    tiles = [Tile(key, 0, 0, main_w, height, name, video, canvas)]
    slots = 4
    sh = _even(height / slots)
    for i, (key, name, video) in enumerate(entries[1 : 1 + slots]):
        tiles.append(Tile(key, main_w, i * sh, side_w, sh, name, video, canvas))
    return tiles


def _custom(entries, width, height) -> List[Tile]:
    canvas = (width, height)
    key, name, video = entries[0]
    tiles = [Tile(key, 0, 0, width, height, name, video, canvas)]
    pw, ph = _even(width / 5), _even(height / 5)
    margin = _even(width / 80)
    for i, (key, name, video) in enumerate(entries[1:5]):
        x = margin + i * (pw + margin)
        tiles.append(Tile(key, x, height - ph - margin, pw, ph, name, video, canvas))
    return tiles
