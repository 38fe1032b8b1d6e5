#include "app/views/menu/MenuBarView.h"

#include "app/model/AppViewModel.h"
#include "app/views/menu/MenuBarButton.h"
#include "app/views/menu/MenuBarStyle.h"
#include "app/views/menu/MenuBarTodayRow.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace kestrin {

namespace {

constexpr int padding = 12;
constexpr int stackSpacing = 8;
constexpr int contentWidth = MenuBarView::windowWidth - 2 * padding;
constexpr int headerBottomPadding = 4;
constexpr int headerSpacing = 8;
constexpr int headerIconSide = 16;

// A strip of the column that only draws: the header, the "Today" heading
// and the dividers. Its height follows the widget's font.
class Strip : public QWidget {
public:
    using Painter = std::function<void(QPainter&, const QWidget&)>;
    using Height = std::function<int(const QWidget&)>;
    Strip(Height height, Painter painter, QWidget* parent)
        : QWidget(parent)
        , m_height(std::move(height))
        , m_painter(std::move(painter))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {contentWidth, m_height(*this)}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_painter(p, *this);
    }

private:
    Height m_height;
    Painter m_painter;
};

Strip* makeDivider(QWidget* parent)
{
    auto* divider = new Strip([](const QWidget&) { return 1; },
                              [](QPainter& p, const QWidget& w) {
                                  p.fillRect(QRect(0, 0, w.width(), 1), menubar::separator(w.palette()));
                              },
                              parent);
    divider->setObjectName(QStringLiteral("menuBarDivider"));
    return divider;
}

} // namespace

struct MenuBarView::Parts {
    QVBoxLayout* layout = nullptr;
    QWidget* header = nullptr;
    QWidget* todayHeading = nullptr;
    QList<MenuBarTodayRow*> todayRows;
    QWidget* todayDivider = nullptr;
    MenuBarButton* overlayRow = nullptr;
    MenuBarButton* resetRow = nullptr;
    MenuBarButton* settingsRow = nullptr;
    MenuBarButton* quitRow = nullptr;
};

MenuBarView::MenuBarView(AppViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_parts(new Parts)
{
    setObjectName(QStringLiteral("menuBarView"));
    setAutoFillBackground(false);
    // The window itself takes the focus when it opens, so that no row looks
    // chosen until the keyboard moves into the rows.
    setFocusPolicy(Qt::StrongFocus);
    Parts& parts = *m_parts;
    parts.layout = new QVBoxLayout(this);
    parts.layout->setContentsMargins(padding, padding, padding, padding);
    parts.layout->setSpacing(stackSpacing);
    // The window is as tall as what it shows; it grows and shrinks with
    // today's list.
    parts.layout->setSizeConstraint(QLayout::SetFixedSize);

    parts.header = new Strip(
        [](const QWidget& w) {
            const int line = QFontMetrics(menubar::headlineFont(w.font())).height();
            return std::max(line, headerIconSide) + headerBottomPadding;
        },
        [](QPainter& p, const QWidget& w) {
            const int h = w.height() - headerBottomPadding;
            const QRectF icon(0, (h - headerIconSide) / 2.0, headerIconSide, headerIconSide);
            menubar::paintSymbol(p, QStringLiteral("note.text"), menubar::tint(menubar::Tint::brown, w.palette()), icon);
            p.setFont(menubar::headlineFont(w.font()));
            p.setPen(w.palette().color(QPalette::WindowText));
            p.drawText(QRect(headerIconSide + headerSpacing, 0, w.width() - headerIconSide - headerSpacing, h),
                       Qt::AlignVCenter | Qt::AlignLeft, tr("Kestrin"));
        },
        this);
    parts.header->setObjectName(QStringLiteral("menuBarHeader"));
    parts.layout->addWidget(parts.header);
    parts.layout->addWidget(makeDivider(this));

    parts.todayHeading = new Strip([](const QWidget& w) { return QFontMetrics(menubar::captionFont(w.font())).height(); },
                                   [](QPainter& p, const QWidget& w) {
                                       p.setFont(menubar::captionFont(w.font()));
                                       p.setPen(menubar::secondaryText(w.palette()));
                                       p.drawText(w.rect(), Qt::AlignVCenter | Qt::AlignLeft, tr("Today"));
                                   },
                                   this);
    parts.todayHeading->setObjectName(QStringLiteral("menuBarTodayHeading"));
    parts.layout->addWidget(parts.todayHeading);
    // Eight rows at most, made once and filled from the list: a row that
    // completes its item is refilled in its own click, never deleted there.
    for (int i = 0; i < maxTodayRows; ++i) {
        auto* row = new MenuBarTodayRow(this);
        connect(row, &MenuBarTodayRow::completeRequested, this, [this](const QString& id) { m_model.completeItem(id); });
        parts.todayRows << row;
        parts.layout->addWidget(row);
    }
    parts.todayDivider = makeDivider(this);
    parts.layout->addWidget(parts.todayDivider);

    parts.overlayRow = new MenuBarButton(QStringLiteral("Show Overlay"), QStringLiteral("eye"), std::nullopt,
                                         [this] {
                                             m_model.toggleOverlay();
                                             emit dismissRequested();
                                         }, this);
    parts.resetRow = new MenuBarButton(QStringLiteral("Reset Overlay Position"), QStringLiteral("arrow.uturn.backward"),
                                       std::nullopt, [this] {
                                           m_model.resetOverlayPosition();
                                           emit dismissRequested();
                                       }, this);
    // Linux desktops write Ctrl where the other platform writes its command
    // key; the text stays a label.
    parts.settingsRow = new MenuBarButton(QStringLiteral("Settings..."), QStringLiteral("gear"), QStringLiteral("Ctrl+,"),
                                          [this] { emit settingsRequested(); }, this);
    parts.quitRow = new MenuBarButton(QStringLiteral("Quit"), QStringLiteral("power"), QStringLiteral("Ctrl+Q"),
                                      [this] { emit quitRequested(); }, this);
    parts.layout->addWidget(parts.overlayRow);
    parts.layout->addWidget(parts.resetRow);
    parts.layout->addWidget(parts.settingsRow);
    parts.layout->addWidget(makeDivider(this));
    parts.layout->addWidget(parts.quitRow);

    connect(&m_model, &AppViewModel::todayItemsChanged, this, &MenuBarView::rebuildTodayRows);
    // The panel's visibility is no published value: it is read again at
    // every announcement of the model.
    connect(&m_model, &AppViewModel::objectWillChange, this, &MenuBarView::refreshOverlayRow);
    rebuildTodayRows();
    refreshOverlayRow();
}

MenuBarView::~MenuBarView()
{
    delete m_parts;
}

QSize MenuBarView::sizeHint() const
{
    return {windowWidth, m_parts->layout->sizeHint().height()};
}

QList<MenuBarTodayRow*> MenuBarView::visibleTodayRows() const
{
    QList<MenuBarTodayRow*> rows;
    for (MenuBarTodayRow* row : m_parts->todayRows)
        if (!row->isHidden())
            rows << row;
    return rows;
}

QList<MenuBarButton*> MenuBarView::commandRows() const
{
    return {m_parts->overlayRow, m_parts->resetRow, m_parts->settingsRow, m_parts->quitRow};
}

void MenuBarView::rebuildTodayRows()
{
    const HLVItemDisplayList items = m_model.todayItems();
    const qsizetype shown = std::min<qsizetype>(items.size(), maxTodayRows);
    for (qsizetype i = 0; i < m_parts->todayRows.size(); ++i) {
        MenuBarTodayRow* row = m_parts->todayRows[i];
        if (i < shown) {
            row->setDisplay(items[i]);
            row->setVisible(true);
        } else {
            row->setVisible(false);
        }
    }
    m_parts->todayHeading->setVisible(shown > 0);
    m_parts->todayDivider->setVisible(shown > 0);
    // Resized now rather than on the next turn, so that whoever placed the
    // window beside the tray icon sees its new height at once.
    m_parts->layout->activate();
}

void MenuBarView::refreshOverlayRow()
{
    if (m_model.showOverlay())
        m_parts->overlayRow->setLabelAndIcon(QStringLiteral("Hide Overlay"), QStringLiteral("eye.slash"));
    else
        m_parts->overlayRow->setLabelAndIcon(QStringLiteral("Show Overlay"), QStringLiteral("eye"));
}

void MenuBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
}

void MenuBarView::showEvent(QShowEvent* event)
{
    // The panel may have been shown or hidden since the last announcement
    // (a recording shows it): the window reads it afresh when it opens.
    refreshOverlayRow();
    QWidget::showEvent(event);
    setFocus(Qt::PopupFocusReason);
}

void MenuBarView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

void MenuBarView::keyPressEvent(QKeyEvent* event)
{
    // Up and Down walk the rows that take focus, as in a menu.
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        focusNextPrevChild(event->key() == Qt::Key_Down);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrin
