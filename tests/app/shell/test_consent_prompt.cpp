// The permission dialog belongs to the window that asked, and an answer the
// user never gave is never kept: Kestrin quitting while the dialog is open
// (its windows all closing) leaves the permission undecided, to be asked
// again at the next start. The quit is the application's real one, so it
// runs last in this program of its own.
#include "app/shell/UsageConsentPrompt.h"
#include "foundation/Settings.h"
#include "platform/permissions/PermissionStore.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace kestrin::test {
namespace {

QMessageBox* openMessageBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

QCoro::Task<> requestInto(PermissionStore* store, Permission permission, std::optional<PermissionState>* state)
{
    *state = co_await store->request(permission);
}

class ConsentPromptTest : public ::testing::Test {
protected:
    void SetUp() override { store.setConsentPrompt(std::make_shared<UsageConsentPrompt>()); }

    ScopedTempDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    PermissionStore store{settings};
};

TEST_F(ConsentPromptTest, TheDialogStaysAboveTheWindowThatAskedAndHoldsItsInput)
{
    // As the walkthrough is: a window kept above the others.
    QWidget asking;
    asking.setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    asking.resize(480, 460);
    asking.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&asking));
    QApplication::setActiveWindow(&asking);

    std::optional<PermissionState> state;
    auto task = requestInto(&store, Permission::microphone, &state);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = openMessageBox()) != nullptr; }));
    EXPECT_EQ(box->parentWidget(), &asking);
    EXPECT_TRUE(box->isWindow());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QApplication::activeModalWidget(), box);

    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Allow"))
            b->click();
    ASSERT_TRUE(waitUntil([&] { return state.has_value(); }));
    EXPECT_EQ(*state, PermissionState::granted);
    EXPECT_EQ(store.state(Permission::microphone), PermissionState::granted);
}

// Last in this program: the application quits for real.
TEST_F(ConsentPromptTest, ZZQuittingWhileTheDialogIsOpenStoresNoAnswer)
{
    std::optional<PermissionState> state;
    std::optional<PermissionState> later;
    std::unique_ptr<QCoro::Task<>> first;
    std::unique_ptr<QCoro::Task<>> second;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        first = std::make_unique<QCoro::Task<>>(requestInto(&store, Permission::notifications, &state));
        // The user does not answer; Kestrin quits (the tray's Quit, SIGTERM).
        QTimer* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (!openMessageBox())
                return;
            shown = true;
            poll->deleteLater();
            QCoreApplication::quit();
            // What asks while Kestrin quits is not answered either.
            second = std::make_unique<QCoro::Task<>>(requestInto(&store, Permission::calendarEvents, &later));
        });
        poll->start(10);
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QApplication::exec(), 0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown);

    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, PermissionState::notDetermined);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(*later, PermissionState::notDetermined);
    settings.sync();
    Settings reread(dir.filePath(QStringLiteral("settings.json")));
    const PermissionStore next(reread);
    EXPECT_EQ(next.state(Permission::notifications), PermissionState::notDetermined);
    EXPECT_EQ(next.state(Permission::calendarEvents), PermissionState::notDetermined);
}

} // namespace
} // namespace kestrin::test
