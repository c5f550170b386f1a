#include <QApplication>
#include <QLabel>

#include "services/ErrorLogManager.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvo"));
    QCoreApplication::setApplicationName(QStringLiteral("hv-client"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HV_VERSION));
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    log.sendLog();
    log.writeBaseInfo(QStringLiteral("APP启动"), 0);
    QLabel label(QStringLiteral("hv-client"));
    label.resize(320, 120);
    label.show();
    return app.exec();
}
