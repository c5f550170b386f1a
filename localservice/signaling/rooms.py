"""Room state behind the signalling server."""

import asyncio
import time
from typing import Any, Dict, List, Optional

from ..media.layout import GRID, LAYOUTS, compute_tiles
from ..media.router import RoomMedia, screen_key

# "assistant" is the role of the attendee password; only host and administrator steer the room
HOST_ROLES = ("anchor", "admin")


class Participant:
    def __init__(self, user_id: str, info: Dict[str, Any], order: int) -> None:
        self.user_id = user_id
        self.session_id = user_id
        self.nick_name = info.get("nickName") if isinstance(info.get("nickName"), str) else ""
        role = info.get("role")
        self.role = role if role in ("anchor", "assistant", "admin", "attendee") else "attendee"
        self.is_anchor = bool(info.get("isAnchor")) or self.role == "anchor"
        self.is_admin = bool(info.get("isAdmin")) or self.role == "admin"
        self.order = order
        self.sid: Optional[str] = None
        self.audio_enable = False
        self.video_enable = False
        # Listed (and given a tile) once its media has started: its switches are known then.
        self.started = False
        self.joined_at = time.monotonic()
        self.grace_task = None
        self.lost_at: Optional[int] = None  # ms (the store's clock) when its socket went

    @property
    def is_host(self) -> bool:
        return self.is_anchor or self.is_admin or self.role in HOST_ROLES

    @property
    def on_camera(self) -> bool:
        """Administrators take part without microphone or camera and get no
        tile in the composite."""
        return not (self.role == "admin" or (self.is_admin and not self.is_anchor))


class Room:
    def __init__(self, room_id: str) -> None:
        self.room_id = room_id
        self.participants: Dict[str, Participant] = {}
        self.kicked: set = set()
        self.layout = GRID
        self.layout_locked = False
        self.first_user = ""
        self.live = False
        self.ended = False
        self.screen_sharer = ""
        self.requests: List[Dict[str, Any]] = []
        self.media = RoomMedia(room_id)
        self.locations_lock = asyncio.Lock()
        self._order = 0

    def add(self, user_id: str, info: Dict[str, Any]) -> Participant:
        self._order += 1
        p = Participant(user_id, info, self._order)
        self.participants[user_id] = p
        return p

    def by_session(self, session_id: Any) -> Optional[Participant]:
        if not isinstance(session_id, str):
            return None
        for p in self.participants.values():
            if p.session_id == session_id:
                return p
        return None

    # --- layout -----------------------------------------------------------
    def ordered(self) -> List[Participant]:
        people = sorted((p for p in self.participants.values() if p.on_camera and p.started), key=lambda p: p.order)
        main = None
        first = self.participants.get(self.first_user) if self.first_user else None
        if first is not None and first.on_camera and first.started:
            main = self.participants[self.first_user]
        else:
            main = next((p for p in people if p.is_anchor), None)
        if main is not None:
            people.remove(main)
            people.insert(0, main)
        return people

    def tiles(self):
        people = self.ordered()
        entries = [(p.user_id, p.nick_name, p.video_enable) for p in people]
        share = ""
        sharer = self.participants.get(self.screen_sharer)
        if sharer is not None and self.media.has_screen(sharer.user_id):
            share = screen_key(sharer.user_id)
            entries.insert(0, (share, sharer.nick_name, True))
        comp = self.media.compositor
        return compute_tiles(self.layout, entries, share, comp.width, comp.height)

    def locations_for(self, viewer: Participant, tiles) -> List[Dict[str, Any]]:
        by_key = {t.key: t for t in tiles}
        out = []
        drag = 1 if self.layout not in (0, 1) and not self.layout_locked else 0
        for p in self.ordered():
            t = by_key.get(p.user_id)
            loc = t.normalised() if t else {"x": 0, "y": 0, "w": 0, "h": 0, "radius": 0}
            out.append(self._entry(p, viewer, loc, t, 0, drag))
        sharer = self.participants.get(self.screen_sharer)
        if sharer is not None:
            t = by_key.get(screen_key(sharer.user_id))
            if t is not None:
                out.insert(0, self._entry(sharer, viewer, t.normalised(), t, 1, 0))
        return out

    @staticmethod
    def _entry(p: Participant, viewer: Participant, loc, tile, is_share: int, drag: int) -> Dict[str, Any]:
        return {
            "sessionId": p.session_id,
            "nickName": p.nick_name,
            "device": "",
            "isAnchor": 1 if p.is_anchor else 0,
            "videoEnable": 1 if (p.video_enable or is_share) else 0,
            "audioEnable": 1 if p.audio_enable and not is_share else 0,
            "isScreenShare": is_share,
            "enableDrag": drag,
            "isSelf": 1 if p is viewer else 0,
            "location": loc,
            "width": tile.w if tile else 0,
            "height": tile.h if tile else 0,
        }

    def layouts(self) -> List[Dict[str, Any]]:
        return [dict(entry) for entry in LAYOUTS]
