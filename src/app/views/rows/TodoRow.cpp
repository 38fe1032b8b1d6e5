#include "app/views/rows/TodoRow.h"

#include "app/model/AppViewModel.h"
#include "app/views/paper/RowActionButton.h"
#include "app/views/paper/SymbolIcon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace kestrin {

namespace {

// The symbol itself is the click target: no bezel, no pressed background.
class TodoCheckBox : public QAbstractButton {
public:
    explicit TodoCheckBox(TodoRow* row)
        : QAbstractButton(row)
        , m_row(row)
    {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(TodoRow::tr("Mark Done"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(PaperTheme::inheritedOpacity(this));
        const ColorScheme scheme = PaperTheme::colorScheme(this);
        if (hasFocus()) {
            // Keyboard users see where they are; the pointer never sets this.
            QColor ring = PaperTheme::inkTertiary(scheme);
            ring.setAlphaF(0.35f);
            p.setPen(Qt::NoPen);
            p.setBrush(ring);
            p.drawEllipse(QRectF(rect()).adjusted(-0.5, -0.5, 0.5, 0.5));
        }
        SymbolIcon::paint(p, m_row->checkSymbol(), PaperTheme::todoAccent(scheme), QRectF(rect()));
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    TodoRow* m_row;
};

QColor mix(const QColor& from, const QColor& to, qreal t)
{
    auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()));
}

bool listsHold(const AppViewModel& model, const QString& id)
{
    for (const HLVItemDisplayList& list : {model.todayItems(), model.upcomingTodos()})
        for (const HLVItemDisplay& d : list)
            if (d.id == id)
                return true;
    return false;
}

} // namespace

TodoRow::TodoRow(const HLVItemDisplay& item, const QDateTime& now, CompletionReport onComplete, QWidget* parent)
    : OpenItemRow(item, now, parent)
    , m_onComplete(std::move(onComplete))
{
    m_check = new TodoCheckBox(this);
    m_check->installEventFilter(this);
    connect(m_check, &QAbstractButton::clicked, this, &TodoRow::startCompletion);
    m_completingLook = new PaperTransition(this, completingLookMs);
    connect(m_completingLook, &PaperTransition::valueChanged, this,
            [this] { PaperTheme::setOpacity(this, drawnOpacity()); });
    refreshState();
    relayout();
}

TodoRow::CompletionReport TodoRow::modelCompletion(AppViewModel& model, const QString& id)
{
    QPointer<AppViewModel> guarded(&model);
    return [guarded, id] {
        if (!guarded)
            return false;
        // The model reloads its lists after a stored completion and leaves
        // them untouched when there is no store or the store refused it.
        bool reloaded = false;
        const QMetaObject::Connection watch = QObject::connect(guarded.data(), &AppViewModel::doneThisWeekChanged,
                                                               guarded.data(), [&reloaded] { reloaded = true; });
        guarded->completeItem(id);
        QObject::disconnect(watch);
        return guarded && reloaded && !listsHold(*guarded, id);
    };
}

QAbstractButton* TodoRow::checkBox() const
{
    return m_check;
}

QString TodoRow::checkSymbol() const
{
    return m_completing ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
}

qreal TodoRow::rowOpacity() const
{
    // The completing look wins over the dimming of a past todo.
    return m_completing ? completingOpacity : OpenItemRow::rowOpacity();
}

qreal TodoRow::drawnOpacity() const
{
    const qreal t = m_completingLook ? m_completingLook->value() : 0;
    return OpenItemRow::rowOpacity() + (completingOpacity - OpenItemRow::rowOpacity()) * t;
}

QColor TodoRow::titleColor() const
{
    const qreal t = m_completingLook ? m_completingLook->value() : 0;
    return mix(PaperTheme::ink(scheme()), PaperTheme::inkSecondary(scheme()), t);
}

QColor TodoRow::relativeTextColor() const
{
    return item().isOverdue ? PaperTheme::overdueAccent(scheme()) : PaperTheme::inkSecondary(scheme());
}

QStringList TodoRow::leadingSymbols() const
{
    return {checkSymbol()};
}

QList<OpenItemRow::LeadingMark> TodoRow::leadingMarks(ColorScheme scheme) const
{
    LeadingMark box{checkSymbol(), PaperTheme::todoAccent(scheme), checkBoxSize};
    box.widget = m_check;
    return {box};
}

void TodoRow::itemChanged()
{
    // A row given another item starts as that item's open todo.
    if (m_completing && item().id != m_completingId) {
        m_completing = false;
        m_completingLook->setTarget(false);
    }
}

void TodoRow::startCompletion()
{
    // One report per completion: further clicks while it is pending or held
    // change nothing.
    if (m_completing)
        return;
    m_completing = true;
    m_completingId = item().id;
    m_completingLook->setTarget(true);
    refreshState();
    m_check->update();

    // The application owns the delay: the report runs even when the row is
    // gone by then, and only looks at the row through a guard.
    QPointer<TodoRow> row(this);
    const CompletionReport report = m_onComplete;
    const QString id = item().id;
    QTimer::singleShot(reportDelayMs, qApp, [row, report, id] {
        const bool held = report ? report() : true;
        if (!held && row && row->m_completing && row->item().id == id)
            row->restoreAfterFailedCompletion();
    });
}

void TodoRow::restoreAfterFailedCompletion()
{
    m_completing = false;
    m_completingLook->setTarget(false);
    refreshState();
    m_check->update();
    emit completionFailed(item().id);
}

} // namespace kestrin
