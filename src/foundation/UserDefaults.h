#pragma once
// The application's user defaults: one INI file behind QSettings, keyed by the
// dotted lower-case names the program uses ("is.open.video.begin", "user.phones").
// Safe to use from any thread.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class QSettings;

class UserDefaults {
public:
    static UserDefaults& standard();

    // Points the process-wide defaults at another file (tests use a temporary one).
    static void setStoragePath(const QString& path);
    static QString defaultStoragePath();
    QString storagePath() const;

    QVariant objectForKey(const QString& key) const;
    bool hasKey(const QString& key) const;
    QString stringForKey(const QString& key) const;           // missing: ""
    qint64 integerForKey(const QString& key) const;           // missing or not a number: 0
    bool boolForKey(const QString& key) const;                // missing: false
    double doubleForKey(const QString& key) const;            // missing: 0
    QStringList stringArrayForKey(const QString& key) const;  // missing: empty

    void setObject(const QString& key, const QVariant& value);
    void setString(const QString& key, const QString& value) { setObject(key, value); }
    void setInteger(const QString& key, qint64 value) { setObject(key, value); }
    void setBool(const QString& key, bool value) { setObject(key, value); }
    void setStringArray(const QString& key, const QStringList& value);
    void removeObjectForKey(const QString& key);
    void synchronize();

    ~UserDefaults();

private:
    explicit UserDefaults(const QString& path);
    mutable QMutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

// Keys by which a join hands the room to the engine and the room window.
namespace RoomHandOffKeys {
inline constexpr const char* roomId = "roomId";
inline constexpr const char* name = "name";
inline constexpr const char* resolution = "resolution";
inline constexpr const char* userId = "userId";
inline constexpr const char* isAnchor = "isAnchor";
inline constexpr const char* isAdmin = "isAdmin";
inline constexpr const char* liveStatus = "liveStatus";
}  // namespace RoomHandOffKeys
