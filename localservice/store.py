"""In-memory accounts, rooms, participants, chat history, codes and uploaded logs.

Everything runs on the service's one event loop, so the methods are plain synchronous
calls. Passwords are kept only as salted scrypt hashes; tokens and codes only in memory.
"""
import datetime
import hashlib
import hmac
import json
import secrets
import sys
import time

CODE_LIFETIME_S = 300
CHAT_LIMIT = 10000
LOG_LIMIT = 50
PICTURE_LIMIT = 50

ROLE_ANCHOR = "anchor"
ROLE_ASSISTANT = "assistant"
ROLE_ADMIN = "admin"

# Room states as the room lists report them.
STATUS_SCHEDULED, STATUS_RUNNING, STATUS_ENDED = 0, 1, 2


def hash_password(password, salt=None):
    salt = salt if salt is not None else secrets.token_bytes(16)
    digest = hashlib.scrypt(password.encode("utf-8"), salt=salt, n=2 ** 12, r=8, p=1, dklen=32)
    return salt, digest


def check_password(password, salt, digest):
    return hmac.compare_digest(hash_password(password, salt)[1], digest)


def room_key(room_id):
    """Room numbers travel as numbers or decimal text; anything else names no room."""
    if isinstance(room_id, bool):
        return None
    if isinstance(room_id, int):
        return room_id
    if isinstance(room_id, str) and room_id.strip().isdigit():
        return int(room_id.strip())
    return None


def now_ms():
    return int(time.time() * 1000)


class Store:
    def __init__(self, clock=now_ms, console=None):
        self.clock = clock
        self.console = console or sys.stderr
        self.accounts = {}      # userId -> account
        self.by_mobile = {}     # mobile -> userId
        self.tokens = {}        # token -> userId
        self.codes = {}         # (mobile, type) -> {"code", "expires"}
        self.rooms = {}         # room number -> room
        self.participants = {}  # (room number, participant id) -> participant
        self.chat = {}          # room number -> [entry], oldest first
        self.logs = []          # /saveLog bodies, oldest first
        self.pictures = {}      # uploaded pictures by served path ("avatar/<id>.png", "upload/<x>.jpg")
        self._next_user = 20001
        self._next_room = 300001

    # ---- seed -------------------------------------------------------------------------

    def load_seed(self, seed):
        today = datetime.datetime.now().astimezone().replace(hour=0, minute=0, second=0, microsecond=0)

        def at(day, hhmm):
            # "now+M" / "now-M": minutes from the service's start, so a seed room can be
            # about to begin whenever the service is started.
            if hhmm.startswith("now"):
                return (self.clock() // 60000 + int(hhmm[3:] or 0)) * 60000
            hh, mm = (int(x) for x in hhmm.split(":"))
            return int((today + datetime.timedelta(days=day, hours=hh, minutes=mm)).timestamp() * 1000)

        for a in seed.get("accounts", []):
            acc = self._add_account(str(a["userId"]), a["mobile"], a["password"], a.get("nickName", ""),
                                    sex=int(a.get("sex", 0)), email=a.get("email", ""),
                                    company=a.get("companyName", ""), location=a.get("location", ""),
                                    test_room=a.get("testRoom"))
            for i in range(int(a.get("endedRooms", 0))):
                begin = at(-1 - i // 3, "%02d:00" % (9 + 3 * (i % 3)))
                self._add_room(None, acc["userId"], "历史会议 %d" % (i + 1), begin, begin + 3600 * 1000,
                               False, ended=True)
        for r in seed.get("rooms", []):
            begin = at(int(r.get("day", 0)), r.get("begin", "09:00"))
            end = begin + int(r.get("minutes", 60)) * 60 * 1000
            self._add_room(int(r["id"]), str(r["owner"]), r["name"], begin, end, bool(r.get("openPlayBack")),
                           pwds=(r.get("anchorPwd"), r.get("assistantPwd"), r.get("adminPwd")),
                           ended=bool(r.get("ended")))

    # ---- accounts ---------------------------------------------------------------------

    def _add_account(self, user_id, mobile, password, nick, sex=0, email="", company="", location="",
                     test_room=None):
        salt, digest = hash_password(password)
        acc = {"userId": user_id, "mobile": mobile, "salt": salt, "hash": digest, "nickName": nick,
               "sex": sex, "email": email, "companyName": company, "location": location}
        self.accounts[user_id] = acc
        self.by_mobile[mobile] = user_id
        tr = test_room or {}
        today = datetime.datetime.now().astimezone().replace(hour=0, minute=0, second=0, microsecond=0)
        begin = int(today.timestamp() * 1000)
        room = self._add_room(tr.get("id"), user_id, "%s的测试房间" % (nick or mobile), begin,
                              begin + 24 * 3600 * 1000 - 1, False,
                              pwds=(tr.get("anchorPwd"), tr.get("assistantPwd"), tr.get("adminPwd")),
                              is_test=True)
        acc["testRoom"] = room["id"]
        return acc

    def register(self, mobile, password, nick, company):
        while str(self._next_user) in self.accounts:
            self._next_user += 1
        user_id = str(self._next_user)
        self._next_user += 1
        return self._add_account(user_id, mobile, password, nick, company=company)

    def account_by_mobile(self, mobile):
        uid = self.by_mobile.get(mobile)
        return self.accounts.get(uid) if uid is not None else None

    def check_login(self, mobile, password):
        acc = self.account_by_mobile(mobile)
        if acc is None:
            # Same work either way, so timing does not tell which numbers have accounts.
            hash_password(password)
            return None
        return acc if check_password(password, acc["salt"], acc["hash"]) else None

    def change_mobile(self, acc, mobile):
        del self.by_mobile[acc["mobile"]]
        acc["mobile"] = mobile
        self.by_mobile[mobile] = acc["userId"]

    def set_password(self, acc, password):
        acc["salt"], acc["hash"] = hash_password(password)

    def issue_token(self, acc):
        token = secrets.token_urlsafe(32)
        self.tokens[token] = acc["userId"]
        return token

    def account_for_token(self, token):
        if not token:
            return None
        uid = self.tokens.get(token)
        return self.accounts.get(uid) if uid is not None else None

    # ---- SMS codes --------------------------------------------------------------------

    def send_code(self, mobile, kind):
        code = "%06d" % secrets.randbelow(1000000)
        self.codes[(mobile, kind)] = {"code": code, "expires": self.clock() + CODE_LIFETIME_S * 1000}
        # The "SMS": a tester reads it from the service's console.
        print("短信验证码 %s: %s" % (mobile, code), file=self.console, flush=True)
        return code

    def latest_code(self, mobile):
        best = None
        for (m, _), c in self.codes.items():
            if m == mobile and (best is None or c["expires"] > best["expires"]):
                best = c
        return best["code"] if best else None

    def check_code(self, mobile, code, kinds, consume):
        """None when the code is right, otherwise the reason ("wrong" or "expired")."""
        reason = "wrong"
        for kind in kinds:
            c = self.codes.get((mobile, kind))
            if c is None or not isinstance(code, str) or not hmac.compare_digest(c["code"], code):
                continue
            if c["expires"] < self.clock():
                reason = "expired"
                continue
            if consume:
                del self.codes[(mobile, kind)]
            return None
        return reason

    # ---- rooms ------------------------------------------------------------------------

    def _new_password(self, taken):
        while True:
            p = "%06d" % secrets.randbelow(1000000)
            if p not in taken:
                return p

    def _add_room(self, room_id, owner, name, begin, end, playback, pwds=(None, None, None), ended=False,
                  is_test=False):
        if room_id is None:
            while self._next_room in self.rooms:
                self._next_room += 1
            room_id = self._next_room
            self._next_room += 1
        taken = set()
        chosen = []
        for p in pwds:
            p = p if p and p not in taken else self._new_password(taken)
            taken.add(p)
            chosen.append(p)
        room = {"id": int(room_id), "ownerId": owner, "name": name, "beginTime": int(begin), "endTime": int(end),
                "openPlayBack": bool(playback), "isTest": is_test, "anchorPwd": chosen[0],
                "assistantPwd": chosen[1], "adminPwd": chosen[2], "started": False, "ended": ended,
                "liveStatus": 0, "resolution": "1280x720"}
        self.rooms[room["id"]] = room
        return room

    def create_room(self, owner, name, begin, end, playback, pwds=(None, None, None)):
        return self._add_room(None, owner, name, begin, end, playback, pwds=pwds)

    def status(self, room):
        if room["ended"]:
            return STATUS_ENDED
        if room["started"]:
            return STATUS_RUNNING
        if not room["isTest"] and room["endTime"] < self.clock():
            return STATUS_ENDED
        return STATUS_SCHEDULED

    def room_record(self, room, base):
        """The room as the room operations return it to its owner."""
        return {"id": room["id"], "roomId": room["id"], "name": room["name"], "beginTime": room["beginTime"],
                "endTime": room["endTime"], "status": self.status(room), "isTest": room["isTest"],
                "anchorPwd": room["anchorPwd"], "assistantPwd": room["assistantPwd"],
                "adminPwd": room["adminPwd"], "inviteUrl": invite_url(base, room),
                "openPlayBack": room["openPlayBack"]}

    def role_for_password(self, room, pwd):
        if not isinstance(pwd, str) or not pwd:
            return None
        for key, role in (("anchorPwd", ROLE_ANCHOR), ("adminPwd", ROLE_ADMIN), ("assistantPwd", ROLE_ASSISTANT)):
            if hmac.compare_digest(room[key].encode("utf-8"), pwd.encode("utf-8")):
                return role
        return None

    def join(self, room, role, nick, account=None):
        pid = "u" + secrets.token_hex(8)
        p = {"userId": pid, "roomId": str(room["id"]), "nickName": nick, "role": role,
             "isAnchor": role == ROLE_ANCHOR, "isAdmin": role == ROLE_ADMIN,
             "accountId": account["userId"] if account else ""}
        self.participants[(room["id"], pid)] = p
        room["started"] = True
        return p

    # ---- the calls the signalling side makes -------------------------------------------

    def participant(self, room_id, user_id):
        p = self.participants.get((room_key(room_id), user_id))
        return dict(p) if p else None

    def room(self, room_id):
        r = self.rooms.get(room_key(room_id))
        if r is None:
            return None
        return {"id": r["id"], "roomId": str(r["id"]), "name": r["name"], "ownerId": r["ownerId"],
                "beginTime": r["beginTime"], "endTime": r["endTime"], "status": self.status(r),
                "liveStatus": r["liveStatus"], "resolution": r["resolution"], "isTest": r["isTest"],
                "openPlayBack": r["openPlayBack"]}

    def set_live(self, room_id, live):
        r = self.rooms.get(room_key(room_id))
        if r is None:
            return False
        r["liveStatus"] = 1 if live else 0
        return True

    def rename(self, room_id, user_id, nick):
        p = self.participants.get((room_key(room_id), user_id))
        if p is None or not isinstance(nick, str) or not nick:
            return False
        p["nickName"] = nick
        return True

    def end_room(self, room_id):
        r = self.rooms.get(room_key(room_id))
        if r is None:
            return False
        r["liveStatus"] = 0
        if r["isTest"]:
            # A test room is the account's for good: it only goes back to scheduled.
            r["started"] = False
        else:
            r["ended"] = True
        return True

    def add_chat(self, room_id, entry):
        key = room_key(room_id)
        if key not in self.rooms or not isinstance(entry, dict):
            return False
        e = dict(entry)
        e.setdefault("time", self.clock())
        log = self.chat.setdefault(key, [])
        log.append(e)
        if len(log) > CHAT_LIMIT:
            del log[: len(log) - CHAT_LIMIT]
        return True

    def chat_page(self, room_id, page, size):
        log = self.chat.get(room_key(room_id), [])
        end = len(log) - page * size
        if end <= 0:
            return []
        return [dict(e) for e in log[max(0, end - size):end]]

    def add_picture(self, name, data):
        self.pictures.pop(name, None)
        self.pictures[name] = data
        uploads = [k for k in self.pictures if k.startswith("upload/")]
        for k in uploads[:max(0, len(uploads) - PICTURE_LIMIT)]:
            del self.pictures[k]

    # ---- uploaded logs ----------------------------------------------------------------

    def add_log(self, body):
        self.logs.append(body)
        if len(self.logs) > LOG_LIMIT:
            del self.logs[: len(self.logs) - LOG_LIMIT]


def invite_url(base, room):
    return "%sjoin.html?roomId=%d&password=%s" % (base, room["id"], room["assistantPwd"])


def watch_url(base, room):
    return "%swatch.html?roomId=%d" % (base, room["id"])


def load_seed_file(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)
