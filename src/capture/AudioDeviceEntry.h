#pragma once
// One element of a device list: the device's name and its 32-bit id.
#include <QString>
#include <QVariantMap>

#include <cstdint>

struct AudioDeviceEntry {
    QString name;
    uint32_t id = 0;

    // The dictionary form {"name", "id"} for callers that keep rows as maps.
    QVariantMap toVariantMap() const {
        return QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("id"), static_cast<qulonglong>(id)}};
    }
    bool operator==(const AudioDeviceEntry& o) const { return name == o.name && id == o.id; }
};
