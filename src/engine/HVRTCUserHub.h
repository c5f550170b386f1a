#pragma once
// Participant and layout records of the signalling events "onLocations" and "onJoinRoom".
// Built from outside data: every key is read with a typed default.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// One element of "onLocations" data, as the server sends it.
using RoomUserEntry = QJsonObject;

// A tile rectangle as fractions of the composite picture, from its top-left corner.
struct HVRTCLocation {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    float radius = 0;  // kept for completeness; nothing draws with it

    static HVRTCLocation parseLocaionDict(const QJsonValue& dict);
    bool operator==(const HVRTCLocation&) const = default;
};

struct HVRTCUserHub {
    QString sessionId;
    QString nickName;
    QString device;
    int isAnchor = 0;
    int videoEnable = 0;
    int audioEnable = 0;
    int isScreenShare = 0;
    HVRTCLocation location;
    int dragEnable = 0;
    int isSelf = 0;
    double videoWidth = 0;
    double videoHeight = 0;

    // What one participant list may hold: the first kMaxUsers entries (and the own entry,
    // wherever it stands); names are cut at kMaxNameLength characters.
    static constexpr int kMaxUsers = 1000;
    static constexpr int kMaxNameLength = 128;

    static HVRTCUserHub parseUserDict(const QJsonValue& dict);
    // Whether data is a participant list this client can show: an array of objects whose
    // keys hold the kinds of the table (a missing or null key reads as its default). A list
    // that is not is refused whole; *why names the first fault (no values).
    static bool isUserArray(const QJsonValue& data, QString* why = nullptr);
    // Whether data holds the receiving client's own camera entry ("isSelf", not a share).
    static bool hasOwnEntry(const QJsonValue& data);
    // A peer's name as one line on screen: the characters of hiddenLength dropped, each run
    // of blanks and line breaks one space, none at either end, cut at kMaxNameLength
    // characters with a mark.
    static QString shownName(const QString& name);
    // text without the characters of hiddenLength; line breaks and tabs become spaces.
    static QString oneLine(const QString& text);
    // The UTF-16 units of a character at i that no peer text shows (0: none, or shown): a
    // control character, or a format character, which would reorder the text beside it
    // (bidirectional overrides and isolates) or hide text (invisible marks and tags). The
    // joiners stay: emoji sequences and some scripts need them.
    static int hiddenLength(const QString& text, qsizetype i);
    // The elements of an "onLocations" data array within the bound above (a line in the
    // system log tells when entries were left out); a non-object element gives an empty
    // record.
    static QList<HVRTCUserHub> parseUserArray(const QJsonValue& data);
};

// One entry of "onJoinRoom" data.layouts.
struct RoomLayoutEntry {
    QString name;
    qint64 type = 0;

    static RoomLayoutEntry fromJson(const QJsonValue& v);
    static QList<RoomLayoutEntry> listFromJson(const QJsonArray& a);
    bool operator==(const RoomLayoutEntry&) const = default;
};
