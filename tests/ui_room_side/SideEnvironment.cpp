// One local service and one temporary home for the whole test program: the chat views
// load their history from it and the IM client logs in to it.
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
class SideEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = new hvtest::TempAppHome;
        ErrorLogManager::sharedManager();
        gService = new hvtest::LocalService;
        ASSERT_TRUE(gService->ok()) << gService->error().toStdString();
        dir_ = new QTemporaryDir;
        gService->applyToSettings(dir_->filePath(QStringLiteral("service.ini")));
    }
    void TearDown() override {
        delete gService;
        gService = nullptr;
        delete dir_;
        delete home_;
    }

private:
    hvtest::TempAppHome* home_ = nullptr;
    QTemporaryDir* dir_ = nullptr;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new SideEnvironment);
}  // namespace

}  // namespace sidetest
