// One temporary home for the whole test program, and one local service started by the
// first test that needs it: the chat views load their history from it and the IM client
// logs in to it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "SideTestUtil.h"
#include "foundation/ServiceSettings.h"
#include "services/ErrorLogManager.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"

namespace sidetest {

hvtest::LocalService* gService = nullptr;

namespace {
QTemporaryDir* gSettingsDir = nullptr;
}  // namespace

void ensureService() {
    if (gService) return;
    gService = new hvtest::LocalService;
    ASSERT_TRUE(gService->ok()) << gService->error().toStdString();
    gSettingsDir = new QTemporaryDir;
    gService->applyToSettings(gSettingsDir->filePath(QStringLiteral("service.ini")));
}

namespace {
class SideEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = new hvtest::TempAppHome;
        ErrorLogManager::sharedManager();
    }
    void TearDown() override {
        delete gService;
        gService = nullptr;
        delete gSettingsDir;
        gSettingsDir = nullptr;
        delete home_;
    }

private:
    hvtest::TempAppHome* home_ = nullptr;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new SideEnvironment);
}  // namespace

}  // namespace sidetest
