#pragma once

// The overlay panel's view hosted by the real panel manager over the real
// application model, and the items its tests store. Shared by the panel's
// test programs.

#include "AppModelFixture.h"
#include "app/shell/OverlayPanelWindow.h"
#include "app/shell/OverlayWindowManager.h"
#include "app/views/panel/OverlayView.h"
#include "app/views/paper/PaperTheme.h"
#include "foundation/Clock.h"
#include "foundation/Settings.h"
#include "support/Screenshots.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kestrin::test {

struct ItemSpec {
    HLVItem::ItemType type = HLVItem::ItemType::event;
    QString title;
    std::optional<QString> date;
    std::optional<QString> time;
    std::optional<QString> endTime;
    std::optional<HLVItem::Recurrence> recurrence;
    HLVItem::ItemStatus status = HLVItem::ItemStatus::active;
    std::optional<QString> attendee;
};

inline HLVItem makeItem(const ItemSpec& s)
{
    HLVItem item{.type = s.type, .title = s.title, .date = s.date, .time = s.time, .endTime = s.endTime,
                 .originalInput = QStringLiteral("[test]")};
    item.recurrence = s.recurrence;
    item.attendee = s.attendee;
    item.status = s.status;
    if (s.status == HLVItem::ItemStatus::completed)
        item.completedAt = Clock::now().addSecs(-3600);
    return item;
}

class OverlayViewTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        PaperTheme::setAnimationsEnabled(false);
    }

    void TearDown() override
    {
        manager.reset();
        PaperTheme::setAnimationsEnabled(true);
        AppModelTest::TearDown();
    }

    // The model over the items stored so far, its lists loaded, and the real
    // panel manager hosting an overlay view (with `timing` when given).
    OverlayView& open(std::optional<OverlayView::Timing> timing = std::nullopt)
    {
        AppViewModel& m = model ? *model : makeModel();
        m.loadItems();
        waitUntil([] { return false; }, 20);
        manager = std::make_unique<OverlayWindowManager>(Settings::instance());
        manager->setup(m);
        if (timing)
            manager->setContentView(new OverlayView(m, *manager, Settings::instance(), *timing));
        panel()->show();
        return view();
    }

    // The panel comes up without taking the keyboard; a click would give it.
    void activate()
    {
        panel()->activateWindow();
        QApplication::setActiveWindow(panel());
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel(); }));
    }

    OverlayPanelWindow* panel() const { return static_cast<OverlayPanelWindow*>(manager->panel()); }
    OverlayView& view() const { return *static_cast<OverlayView*>(panel()->contentView()); }

    void settle() { waitUntil([] { return false; }, 30); }

    // Pictures of `widget` in the light and the dark scheme, as
    // <name>_light and <name>_dark.
    void picturesInBothSchemes(QWidget& widget, const QString& name)
    {
        for (const char* mode : {"light", "dark"}) {
            Settings::instance().setValue(QStringLiteral("appearanceMode"), QString::fromLatin1(mode));
            settle();
            EXPECT_TRUE(saveScreenshots(widget, name + u'_' + QLatin1String(mode)));
        }
        Settings::instance().setValue(QStringLiteral("appearanceMode"), QStringLiteral("system"));
    }

    std::unique_ptr<OverlayWindowManager> manager;
};

} // namespace kestrin::test
