/*
 * Gives the menu window a fixed width and fills its background from the palette, so each repaint
 * uses the current window colour.
 */
#include "app/views/MenuBarView.h"

#include "app/model/AppViewModel.h"

#include <QPainter>

namespace kestrin {

struct MenuBarView::Parts {
};

MenuBarView::MenuBarView(AppViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_parts(new Parts)
{
    setFixedWidth(windowWidth);
}

// Parts is not a QObject, so Qt's parent ownership does not free it. It must be deleted where its
// definition is visible, as here.
MenuBarView::~MenuBarView()
{
    delete m_parts;
}

QSize MenuBarView::sizeHint() const
{
    return {windowWidth, 200};
}

QList<MenuBarTodayRow*> MenuBarView::visibleTodayRows() const
{
    return {};
}

QList<MenuBarButton*> MenuBarView::commandRows() const
{
    return {};
}

void MenuBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
}

void MenuBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}

void MenuBarView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

void MenuBarView::rebuildTodayRows() {}
void MenuBarView::refreshOverlayRow() {}

} // namespace kestrin
