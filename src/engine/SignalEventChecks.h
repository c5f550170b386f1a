#pragma once
// What each server event and acknowledgement must carry before the client acts on it. A
// reply whose keys do not hold the kinds the client reads is refused whole, so that nothing
// of it is half applied: a missing optional key still reads as its default, but a key that
// carries the event's meaning (a score, the participant list, a flag that is switched) must
// be there, and every key read must be of its kind.
#include <QJsonObject>
#include <QString>

namespace signalchecks {

// Why the server event cannot be taken (empty: it can). reply is the normalised first item.
// For the events whose "code" is checked, a code other than 200 is no refusal here: the
// acknowledgement rule reports it.
QString eventRefusal(const QString& event, const QJsonObject& reply);

// The same for the acknowledgement of a request of that type, once the acknowledgement rule
// has let it through.
QString ackRefusal(const QString& requestType, const QJsonObject& reply);

// Why a well-formed participant list cannot be taken by a participant whom the service
// lists (everyone but an administrator): the user is always in the room, so a list without
// the user's own entry is none (empty: it can).
QString ownEntryRefusal(const QJsonValue& users);

// Logs the refusal (once per kind) and answers whether there was one.
bool refused(const QString& kind, const QString& why);

}  // namespace signalchecks
