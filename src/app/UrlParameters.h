#pragma once
#include <QUrl>
#include <QVariantMap>

// The query items of an opened URL, name to value; a later item of the same name wins.
// Names and values are percent-decoded, a plus sign stays a plus sign. A "roomId" that is
// not made of decimal digits is dropped, so such a URL starts no join.
QVariantMap parameterWithURL(const QUrl& url);
