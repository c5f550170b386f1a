"""Accounts, rooms, join grants, chat history, pictures, uploaded logs and the seats the
signalling side keeps, in one SQLite database (in the state folder, or in memory).

Everything runs on the service's one event loop, so the methods are plain synchronous
calls on one connection; each change commits at once (a killed service loses nothing it
answered). Passwords are kept only as salted scrypt hashes and login tokens only as their
SHA-256; SMS codes live only in memory (five minutes: a restarted service sends a new one).
A login token is good for its lifetime from the login (a setting); a join grant until it has
gone unused, by a signalling connection, for a day. Expired ones are deleted.
"""
import contextlib
import datetime
import fcntl
import hashlib
import hmac
import json
import os
import secrets
import sqlite3
import sys
import time

from .config import TOKEN_LIFETIME_S

CODE_LIFETIME_S = 300
GRANT_IDLE_S = 24 * 3600
CHAT_LIMIT = 10000
LOG_LIMIT = 50
PICTURE_LIMIT = 50
DB_NAME = "localservice.sqlite3"
SCHEMA_VERSION = 2
FIRST_USER, FIRST_ROOM = 20001, 300001

ROLE_ANCHOR = "anchor"
ROLE_ASSISTANT = "assistant"
ROLE_ADMIN = "admin"

# Room states as the room lists report them.
STATUS_SCHEDULED, STATUS_RUNNING, STATUS_ENDED = 0, 1, 2

SCHEMA = """
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE accounts (
    user_id TEXT PRIMARY KEY, mobile TEXT NOT NULL UNIQUE, salt BLOB NOT NULL, hash BLOB NOT NULL,
    nick TEXT NOT NULL, sex INTEGER NOT NULL, email TEXT NOT NULL, company TEXT NOT NULL,
    location TEXT NOT NULL, test_room INTEGER, auth TEXT);
CREATE TABLE tokens (digest BLOB PRIMARY KEY, user_id TEXT NOT NULL, issued INTEGER NOT NULL);
CREATE TABLE rooms (
    id INTEGER PRIMARY KEY, owner TEXT NOT NULL, name TEXT NOT NULL, begin_time INTEGER NOT NULL,
    end_time INTEGER NOT NULL, playback INTEGER NOT NULL, is_test INTEGER NOT NULL,
    anchor_pwd TEXT NOT NULL, assistant_pwd TEXT NOT NULL, admin_pwd TEXT NOT NULL,
    started INTEGER NOT NULL, ended INTEGER NOT NULL, live INTEGER NOT NULL, resolution TEXT NOT NULL);
CREATE INDEX rooms_by_owner ON rooms (owner);
CREATE TABLE grants (
    room_id INTEGER NOT NULL, user_id TEXT NOT NULL, nick TEXT NOT NULL, role TEXT NOT NULL,
    account_id TEXT NOT NULL, used INTEGER NOT NULL, PRIMARY KEY (room_id, user_id));
CREATE TABLE chat (seq INTEGER PRIMARY KEY AUTOINCREMENT, room_id INTEGER NOT NULL, entry TEXT NOT NULL);
CREATE INDEX chat_by_room ON chat (room_id, seq);
CREATE TABLE pictures (name TEXT PRIMARY KEY, seq INTEGER NOT NULL, data BLOB NOT NULL);
CREATE TABLE logs (seq INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL);
CREATE TABLE seats (
    room_id TEXT NOT NULL, user_id TEXT NOT NULL, state TEXT NOT NULL, lost_at INTEGER,
    PRIMARY KEY (room_id, user_id));
CREATE TABLE room_state (room_id TEXT PRIMARY KEY, state TEXT NOT NULL);
"""

ROOM_COLUMNS = (("id", "id"), ("ownerId", "owner"), ("name", "name"), ("beginTime", "begin_time"),
                ("endTime", "end_time"), ("openPlayBack", "playback"), ("isTest", "is_test"),
                ("anchorPwd", "anchor_pwd"), ("assistantPwd", "assistant_pwd"), ("adminPwd", "admin_pwd"),
                ("started", "started"), ("ended", "ended"), ("liveStatus", "live"), ("resolution", "resolution"))
ROOM_COLUMN = dict(ROOM_COLUMNS)
ROOM_FLAGS = ("openPlayBack", "isTest", "started", "ended")
ACCOUNT_COLUMN = {"nickName": "nick", "sex": "sex", "email": "email", "companyName": "company",
                  "location": "location", "auth": "auth"}


class StateError(Exception):
    """The state folder holds a database this service cannot use."""


def hash_password(password, salt=None):
    salt = salt if salt is not None else secrets.token_bytes(16)
    digest = hashlib.scrypt(password.encode("utf-8"), salt=salt, n=2 ** 12, r=8, p=1, dklen=32)
    return salt, digest


def check_password(password, salt, digest):
    return hmac.compare_digest(hash_password(password, salt)[1], digest)


def token_digest(token):
    return hashlib.sha256(token.encode("utf-8")).digest()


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


def db_path(state_dir):
    return os.path.join(state_dir, DB_NAME) if state_dir else ":memory:"


def _room(row):
    r = {key: row[col] for key, col in ROOM_COLUMNS}
    for key in ROOM_FLAGS:
        r[key] = bool(r[key])
    return r


def _account(row):
    acc = {"userId": row["user_id"], "mobile": row["mobile"], "salt": row["salt"], "hash": row["hash"],
           "nickName": row["nick"], "sex": row["sex"], "email": row["email"], "companyName": row["company"],
           "location": row["location"], "testRoom": row["test_room"]}
    if row["auth"] is not None:
        acc["auth"] = json.loads(row["auth"])
    return acc


def _grants_note_their_use(db, now):
    # Those of a database from before count as used now.
    db.execute("ALTER TABLE grants ADD COLUMN used INTEGER NOT NULL DEFAULT 0")
    db.execute("UPDATE grants SET used = ?", (now,))


# Schema changes, each from the version before it to its own.
MIGRATIONS = {2: _grants_note_their_use}


class Store:
    def __init__(self, path=":memory:", clock=now_ms, console=None, token_lifetime_s=TOKEN_LIFETIME_S):
        self.clock = clock
        self.console = console or sys.stderr
        self.token_lifetime_s = token_lifetime_s
        self.codes = {}  # (mobile, type) -> {"code", "expires"}
        self._lock = None
        if path != ":memory:":
            # One service per state folder: a second would take up the first one's seats.
            # The kernel drops the lock with the process, so a killed service's successor gets it.
            self._lock = open(path + ".lock", "a")
            try:
                fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                self._lock.close()
                raise StateError("another service uses the state in %s" % os.path.dirname(path))
        self.db = sqlite3.connect(path, isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self._depth = 0
        try:
            self.db.execute("PRAGMA journal_mode=WAL")
            self.db.execute("PRAGMA synchronous=NORMAL")
            self._migrate()
            # The last sign of life of the run before this one (read before this run's first).
            self.previous_alive = self.last_alive()
        except sqlite3.DatabaseError as e:
            self.close()
            raise StateError("cannot use %s: %s" % (path, e)) from e

    def _migrate(self):
        version = self.db.execute("PRAGMA user_version").fetchone()[0]
        if version == SCHEMA_VERSION:
            return
        steps = range(version + 1, SCHEMA_VERSION + 1)
        if version > SCHEMA_VERSION or (version != 0 and any(v not in MIGRATIONS for v in steps)):
            raise StateError("the database has schema version %d, this service knows %d" % (version, SCHEMA_VERSION))
        if version != 0:
            with self._tx():
                for v in steps:
                    MIGRATIONS[v](self.db, self.clock())
                self.db.execute("PRAGMA user_version=%d" % SCHEMA_VERSION)
            return
        with self._tx():
            for stmt in SCHEMA.split(";"):
                if stmt.strip():
                    self.db.execute(stmt)
            self._set_meta("next_user", FIRST_USER)
            self._set_meta("next_room", FIRST_ROOM)
            self.db.execute("PRAGMA user_version=%d" % SCHEMA_VERSION)

    def close(self):
        self.db.close()
        if self._lock is not None:
            self._lock.close()
            self._lock = None

    @contextlib.contextmanager
    def _tx(self):
        """One transaction around the block (the outermost, when blocks nest)."""
        if self._depth:
            self._depth += 1
            try:
                yield
            finally:
                self._depth -= 1
            return
        self.db.execute("BEGIN IMMEDIATE")
        self._depth = 1
        try:
            yield
        except BaseException:
            self._depth = 0
            self.db.execute("ROLLBACK")
            raise
        self._depth = 0
        self.db.execute("COMMIT")

    def _one(self, sql, args=()):
        return self.db.execute(sql, args).fetchone()

    def _meta(self, key, default=None):
        row = self._one("SELECT value FROM meta WHERE key = ?", (key,))
        return row["value"] if row else default

    def _set_meta(self, key, value):
        self.db.execute("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                        (key, str(value)))

    def _next_id(self, key, taken):
        """The next free number of a counter kept in meta."""
        n = int(self._meta(key))
        while taken(n):
            n += 1
        self._set_meta(key, n + 1)
        return n

    # ---- seed -------------------------------------------------------------------------

    def is_empty(self):
        return self._one("SELECT 1 FROM accounts UNION ALL SELECT 1 FROM rooms LIMIT 1") is None

    def seed_once(self, seed):
        """Loads the seed into an empty database only: a restarted service keeps what it had."""
        with self._tx():
            if self.is_empty():
                self.load_seed(seed)
                return True
        return False

    def load_seed(self, seed):
        today = datetime.datetime.now().astimezone().replace(hour=0, minute=0, second=0, microsecond=0)

        def at(day, hhmm):
            # "now+M" / "now-M": minutes from the moment the seed is loaded, so a seed room
            # can be about to begin when a fresh state folder is used.
            if hhmm.startswith("now"):
                return (self.clock() // 60000 + int(hhmm[3:] or 0)) * 60000
            hh, mm = (int(x) for x in hhmm.split(":"))
            return int((today + datetime.timedelta(days=day, hours=hh, minutes=mm)).timestamp() * 1000)

        with self._tx():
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
        tr = test_room or {}
        today = datetime.datetime.now().astimezone().replace(hour=0, minute=0, second=0, microsecond=0)
        begin = int(today.timestamp() * 1000)
        with self._tx():
            self.db.execute("INSERT INTO accounts (user_id, mobile, salt, hash, nick, sex, email, company, location)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            (user_id, mobile, salt, digest, nick, sex, email, company, location))
            room = self._add_room(tr.get("id"), user_id, "%s的测试房间" % (nick or mobile), begin,
                                  begin + 24 * 3600 * 1000 - 1, False,
                                  pwds=(tr.get("anchorPwd"), tr.get("assistantPwd"), tr.get("adminPwd")),
                                  is_test=True)
            self.db.execute("UPDATE accounts SET test_room = ? WHERE user_id = ?", (room["id"], user_id))
        return self.get_account(user_id)

    def register(self, mobile, password, nick, company):
        with self._tx():
            user_id = str(self._next_id("next_user", lambda n: self.get_account(str(n)) is not None))
            return self._add_account(user_id, mobile, password, nick, company=company)

    def get_account(self, user_id):
        row = self._one("SELECT * FROM accounts WHERE user_id = ?", (str(user_id),))
        return _account(row) if row else None

    def account_by_mobile(self, mobile):
        row = self._one("SELECT * FROM accounts WHERE mobile = ?", (mobile,))
        return _account(row) if row else None

    def find_accounts(self, keyword, limit):
        """Accounts whose mobile or user id is the keyword, or whose nickname holds it."""
        rows = self.db.execute("SELECT * FROM accounts WHERE mobile = ?1 OR user_id = ?1 OR instr(nick, ?1) > 0"
                               " ORDER BY rowid LIMIT ?2", (keyword, limit))
        return [_account(r) for r in rows]

    def update_account(self, acc, **fields):
        sets, args = [], []
        for key, value in fields.items():
            sets.append("%s = ?" % ACCOUNT_COLUMN[key])
            args.append(json.dumps(value, ensure_ascii=False) if key == "auth" else value)
            acc[key] = value
        if sets:
            self.db.execute("UPDATE accounts SET %s WHERE user_id = ?" % ", ".join(sets), (*args, acc["userId"]))

    def check_login(self, mobile, password):
        acc = self.account_by_mobile(mobile)
        if acc is None:
            # Same work either way, so timing does not tell which numbers have accounts.
            hash_password(password)
            return None
        return acc if check_password(password, acc["salt"], acc["hash"]) else None

    def change_mobile(self, acc, mobile):
        self.db.execute("UPDATE accounts SET mobile = ? WHERE user_id = ?", (mobile, acc["userId"]))
        acc["mobile"] = mobile

    def set_password(self, acc, password):
        acc["salt"], acc["hash"] = hash_password(password)
        self.db.execute("UPDATE accounts SET salt = ?, hash = ? WHERE user_id = ?",
                        (acc["salt"], acc["hash"], acc["userId"]))

    def _token_born_after(self):
        """Tokens issued before this have expired."""
        return self.clock() - self.token_lifetime_s * 1000

    def issue_token(self, acc):
        token = secrets.token_urlsafe(32)
        with self._tx():
            self.db.execute("DELETE FROM tokens WHERE issued < ?", (self._token_born_after(),))
            self.db.execute("INSERT INTO tokens (digest, user_id, issued) VALUES (?, ?, ?)",
                            (token_digest(token), acc["userId"], self.clock()))
        return token

    def account_for_token(self, token):
        """The token's account while the token is within its lifetime, else None."""
        if not token:
            return None
        row = self._one("SELECT a.* FROM tokens t JOIN accounts a ON a.user_id = t.user_id"
                        " WHERE t.digest = ? AND t.issued >= ?", (token_digest(token), self._token_born_after()))
        return _account(row) if row else None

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
        with self._tx():
            if room_id is None:
                room_id = self._next_id("next_room", lambda n: self.get_room(n) is not None)
            taken = set()
            chosen = []
            for p in pwds:
                p = p if p and p not in taken else self._new_password(taken)
                taken.add(p)
                chosen.append(p)
            self.db.execute(
                "INSERT INTO rooms (id, owner, name, begin_time, end_time, playback, is_test, anchor_pwd, assistant_pwd,"
                " admin_pwd, started, ended, live, resolution) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 0, ?)",
                (int(room_id), owner, name, int(begin), int(end), int(bool(playback)), int(is_test), *chosen,
                 int(bool(ended)), "1280x720"))
        return self.get_room(room_id)

    def create_room(self, owner, name, begin, end, playback, pwds=(None, None, None)):
        return self._add_room(None, owner, name, begin, end, playback, pwds=pwds)

    def get_room(self, room_id):
        key = room_key(room_id)
        row = self._one("SELECT * FROM rooms WHERE id = ?", (key,)) if key is not None else None
        return _room(row) if row else None

    def rooms_of(self, owner):
        return [_room(r) for r in self.db.execute("SELECT * FROM rooms WHERE owner = ? ORDER BY id", (owner,))]

    def update_room(self, room, **fields):
        sets, args = [], []
        for key, value in fields.items():
            sets.append("%s = ?" % ROOM_COLUMN[key])
            args.append(int(value) if isinstance(value, bool) else value)
            room[key] = value
        if sets:
            self.db.execute("UPDATE rooms SET %s WHERE id = ?" % ", ".join(sets), (*args, room["id"]))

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
        """A join grant: the user id the signalling server accepts in this room."""
        pid = "u" + secrets.token_hex(8)
        now = self.clock()
        with self._tx():
            self.db.execute("DELETE FROM grants WHERE used < ?", (now - GRANT_IDLE_S * 1000,))
            self.db.execute("INSERT INTO grants (room_id, user_id, nick, role, account_id, used)"
                            " VALUES (?, ?, ?, ?, ?, ?)",
                            (room["id"], pid, nick, role, account["userId"] if account else "", now))
            self.update_room(room, started=True)
        return self.participant(room["id"], pid)

    # ---- the calls the signalling side makes -------------------------------------------

    def participant(self, room_id, user_id):
        """The grant's participant, which counts as a use of the grant; None for a grant that
        was never made or went unused for too long (it is deleted)."""
        key, uid, now = room_key(room_id), str(user_id), self.clock()
        row = self._one("SELECT * FROM grants WHERE room_id = ? AND user_id = ?", (key, uid))
        if row is not None and row["used"] < now - GRANT_IDLE_S * 1000:
            self.db.execute("DELETE FROM grants WHERE room_id = ? AND user_id = ?", (key, uid))
            row = None
        if row is None:
            return None
        self.db.execute("UPDATE grants SET used = ? WHERE room_id = ? AND user_id = ?", (now, key, uid))
        return {"userId": row["user_id"], "roomId": str(row["room_id"]), "nickName": row["nick"], "role": row["role"],
                "isAnchor": row["role"] == ROLE_ANCHOR, "isAdmin": row["role"] == ROLE_ADMIN,
                "accountId": row["account_id"]}

    def room(self, room_id):
        r = self.get_room(room_id)
        if r is None:
            return None
        return {"id": r["id"], "roomId": str(r["id"]), "name": r["name"], "ownerId": r["ownerId"],
                "beginTime": r["beginTime"], "endTime": r["endTime"], "status": self.status(r),
                "liveStatus": r["liveStatus"], "resolution": r["resolution"], "isTest": r["isTest"],
                "openPlayBack": r["openPlayBack"]}

    def set_live(self, room_id, live):
        r = self.get_room(room_id)
        if r is None:
            return False
        self.update_room(r, liveStatus=1 if live else 0)
        return True

    def rename(self, room_id, user_id, nick):
        if not isinstance(nick, str) or not nick:
            return False
        cur = self.db.execute("UPDATE grants SET nick = ? WHERE room_id = ? AND user_id = ?",
                              (nick, room_key(room_id), str(user_id)))
        return cur.rowcount > 0

    def end_room(self, room_id):
        r = self.get_room(room_id)
        if r is None:
            return False
        # A test room is the account's for good: it only goes back to scheduled.
        self.update_room(r, liveStatus=0, **({"started": False} if r["isTest"] else {"ended": True}))
        return True

    def add_chat(self, room_id, entry):
        key = room_key(room_id)
        if self.get_room(key) is None or not isinstance(entry, dict):
            return False
        e = dict(entry)
        e.setdefault("time", self.clock())
        with self._tx():
            self.db.execute("INSERT INTO chat (room_id, entry) VALUES (?, ?)", (key, json.dumps(e, ensure_ascii=False)))
            self.db.execute("DELETE FROM chat WHERE room_id = ?1 AND seq <= (SELECT seq FROM chat WHERE room_id = ?1"
                            " ORDER BY seq DESC LIMIT 1 OFFSET ?2)", (key, CHAT_LIMIT))
        return True

    def chat_page(self, room_id, page, size):
        """Page 0 is the newest size entries; each page oldest first."""
        rows = self.db.execute("SELECT entry FROM chat WHERE room_id = ? ORDER BY seq DESC LIMIT ? OFFSET ?",
                               (room_key(room_id), size, page * size)).fetchall()
        return [json.loads(r["entry"]) for r in reversed(rows)]

    # ---- pictures ---------------------------------------------------------------------

    def add_picture(self, name, data):
        with self._tx():
            self.db.execute("INSERT OR REPLACE INTO pictures (name, seq, data) VALUES"
                            " (?, (SELECT COALESCE(MAX(seq), 0) + 1 FROM pictures), ?)", (name, data))
            self.db.execute("DELETE FROM pictures WHERE name LIKE 'upload/%' AND seq <= (SELECT seq FROM pictures"
                            " WHERE name LIKE 'upload/%' ORDER BY seq DESC LIMIT 1 OFFSET ?)", (PICTURE_LIMIT,))

    def picture(self, name):
        row = self._one("SELECT data FROM pictures WHERE name = ?", (name,))
        return row["data"] if row else None

    # ---- uploaded logs ----------------------------------------------------------------

    def add_log(self, body):
        with self._tx():
            self.db.execute("INSERT INTO logs (body) VALUES (?)", (json.dumps(body, ensure_ascii=False),))
            self.db.execute("DELETE FROM logs WHERE seq <= (SELECT seq FROM logs ORDER BY seq DESC LIMIT 1 OFFSET ?)",
                            (LOG_LIMIT,))

    @property
    def logs(self):
        return [json.loads(r["body"]) for r in self.db.execute("SELECT body FROM logs ORDER BY seq")]

    # ---- seats and room state of the signalling side ------------------------------------
    # A seat: a participant the signalling server holds in a room, with its switches;
    # lost_at is when its socket went (None while connected).

    def save_seats(self, room_id, seats):
        """seats: [(user id, state (JSON-able), lost_at ms or None)] of one room."""
        with self._tx():
            self.db.executemany(
                "INSERT INTO seats (room_id, user_id, state, lost_at) VALUES (?, ?, ?, ?) ON CONFLICT (room_id, user_id)"
                " DO UPDATE SET state = excluded.state, lost_at = excluded.lost_at",
                [(str(room_id), str(uid), json.dumps(state, ensure_ascii=False), lost) for uid, state, lost in seats])

    def drop_seat(self, room_id, user_id):
        self.db.execute("DELETE FROM seats WHERE room_id = ? AND user_id = ?", (str(room_id), str(user_id)))

    def seats(self):
        """Every seat: [(room id, user id, state, lost_at)], rooms in order, seats as taken."""
        return [(r["room_id"], r["user_id"], json.loads(r["state"]), r["lost_at"])
                for r in self.db.execute("SELECT * FROM seats ORDER BY room_id, rowid")]

    def save_room_state(self, room_id, state):
        self.db.execute("INSERT INTO room_state (room_id, state) VALUES (?, ?) ON CONFLICT (room_id)"
                        " DO UPDATE SET state = excluded.state", (str(room_id), json.dumps(state, ensure_ascii=False)))

    def room_state(self, room_id):
        row = self._one("SELECT state FROM room_state WHERE room_id = ?", (str(room_id),))
        return json.loads(row["state"]) if row else None

    def drop_room_state(self, room_id):
        with self._tx():
            self.db.execute("DELETE FROM room_state WHERE room_id = ?", (str(room_id),))
            self.db.execute("DELETE FROM seats WHERE room_id = ?", (str(room_id),))

    def drop_unseated_room_state(self):
        """The state of rooms that kept no seat: their next join starts afresh."""
        self.db.execute("DELETE FROM room_state WHERE room_id NOT IN (SELECT room_id FROM seats)")

    def mark_alive(self):
        """Noted every few seconds: a killed service's sockets count as lost at its last note."""
        self._set_meta("alive_at", self.clock())

    def last_alive(self):
        v = self._meta("alive_at")
        return int(v) if v is not None else None


def invite_url(base, room):
    return "%sjoin.html?roomId=%d&password=%s" % (base, room["id"], room["assistantPwd"])


def watch_url(base, room):
    return "%swatch.html?roomId=%d" % (base, room["id"])


def load_seed_file(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)
