"""What the signalling server keeps in the store so that a restarted service goes on where
the last one stopped: every seat (a participant held in a room, with its switches, and when
its socket went) and each room's layout, lock, main picture and kicked user ids. A seat whose
socket was still up when the service died counts as lost at the service's last sign of life;
it is held for what is left of its grace, so a client that returns in time is answered
"reconnect": true."""

from typing import Any, Dict

from .rooms import Participant, Room


def seat_state(p: Participant) -> Dict[str, Any]:
    return {"nickName": p.nick_name, "order": p.order, "audioEnable": p.audio_enable,
            "videoEnable": p.video_enable, "started": p.started}


def seat_rows(room: Room):
    return [(p.user_id, seat_state(p), None if p.sid else p.lost_at) for p in room.participants.values()]


def restore_seat(room: Room, user_id: str, info: Dict[str, Any], state: Dict[str, Any], lost_at: int) -> Participant:
    p = room.add(user_id, info)
    if isinstance(state.get("nickName"), str) and state["nickName"]:
        p.nick_name = state["nickName"]
    if isinstance(state.get("order"), int):
        p.order = state["order"]
        room._order = max(room._order, p.order)
    p.audio_enable = state.get("audioEnable") is True
    p.video_enable = state.get("videoEnable") is True
    p.started = state.get("started") is True
    p.lost_at = lost_at
    return p


def room_state(room: Room) -> Dict[str, Any]:
    return {"layout": room.layout, "locked": room.layout_locked, "firstUser": room.first_user,
            "kicked": sorted(room.kicked)}


def apply_room_state(room: Room, state: Dict[str, Any]) -> None:
    if isinstance(state.get("layout"), int):
        room.layout = state["layout"]
    room.layout_locked = state.get("locked") is True
    if isinstance(state.get("firstUser"), str):
        room.first_user = state["firstUser"]
    if isinstance(state.get("kicked"), list):
        room.kicked = {k for k in state["kicked"] if isinstance(k, str)}
