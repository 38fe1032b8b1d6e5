/*
 * Resolves how the overlay's widgets look: which scheme, which opacity, which shared fonts, and
 * how changes ease in. Scheme and opacity are stored on the widgets as dynamic properties and
 * looked up along the parent chain at paint time, so setting one has to repaint the whole subtree.
 * Where no widget pins a scheme, PaperAppearance answers; it recomputes its scheme from the
 * setting, the palette and the desktop preference and signals only real changes. One global switch
 * decides whether height changes and PaperTransition values take time or land at once.
 */
#include "app/views/paper/PaperTheme.h"

#include "foundation/Settings.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QLayout>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kestrin {

namespace {

// Dynamic properties let a plain QWidget carry these values without a subclass. An unset property
// means that the widget has nothing of its own to add.
const char* const kSchemeProperty = "kestrinColorScheme";
const char* const kOpacityProperty = "kestrinOpacity";
const QString kAppearanceKey = QStringLiteral("appearanceMode");

std::atomic<bool> g_animationsEnabled{true};

QColor pick(ColorScheme scheme, std::uint32_t light, std::uint32_t dark)
{
    return PaperTheme::fromHex(scheme == ColorScheme::Light ? light : dark);
}

QFont makeFont(const QString& family, int pixelSize, QFont::Weight weight)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // Hinting would snap the small sizes to whole pixels differently at each
    // device pixel ratio and change line breaks between 1x and 2x.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace

// Each channel is shifted down and masked to 8 bits: 0xFAF6F0 gives red 250, green 246 and blue
// 240. The opacity becomes the alpha, which faded() later multiplies.
QColor PaperTheme::fromHex(std::uint32_t hex, qreal opacity)
{
    QColor color = QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor PaperTheme::background(ColorScheme s) { return pick(s, 0xFAF6F0, 0x2C2824); }
QColor PaperTheme::headerBackground(ColorScheme s) { return pick(s, 0xF3EDE4, 0x24201C); }
QColor PaperTheme::cardBackground(ColorScheme s) { return pick(s, 0xF7F2EB, 0x332E28); }
QColor PaperTheme::transcriptionBackground(ColorScheme s) { return pick(s, 0xEDE7DC, 0x3A342D); }
QColor PaperTheme::ink(ColorScheme s) { return pick(s, 0x3D3229, 0xE8DFD2); }
QColor PaperTheme::inkSecondary(ColorScheme s) { return pick(s, 0x7A6E60, 0xA89A89); }
QColor PaperTheme::inkTertiary(ColorScheme s) { return pick(s, 0xA89A89, 0x7A6E60); }
QColor PaperTheme::ruleLine(ColorScheme s) { return pick(s, 0xDDD5C9, 0x443D35); }
QColor PaperTheme::border(ColorScheme s) { return pick(s, 0xC9BFB0, 0x544B40); }
QColor PaperTheme::eventAccent(ColorScheme s) { return pick(s, 0x4A6074, 0x7BA3C0); }
QColor PaperTheme::todoAccent(ColorScheme s) { return pick(s, 0x5A7A5A, 0x8AB88A); }
QColor PaperTheme::reminderAccent(ColorScheme s) { return pick(s, 0xB87A3D, 0xD4A06A); }
QColor PaperTheme::intentAccent(ColorScheme s) { return pick(s, 0x7A5C7A, 0xA88BA8); }
QColor PaperTheme::cancelAccent(ColorScheme s) { return pick(s, 0xA05050, 0xC87878); }
QColor PaperTheme::completedAccent(ColorScheme s) { return pick(s, 0x7A9A7A, 0x6A8A6A); }
QColor PaperTheme::overdueAccent(ColorScheme s) { return pick(s, 0xA04040, 0xD07070); }
QColor PaperTheme::recordingRed(ColorScheme s) { return pick(s, 0xC05050, 0xE07070); }

QColor PaperTheme::panelShadow(ColorScheme s)
{
    return fromHex(0x000000, s == ColorScheme::Light ? 0.1 : 0.3);
}

QString PaperTheme::sansFamily()
{
    // Read once and kept, so a desktop font changed while the program runs does not reach these
    // fonts.
    static const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return family;
}

QString PaperTheme::serifFamily()
{
    // Packaged with the application's dependencies, so the serif look does
    // not depend on what the desktop maps "serif" to.
    static const QString family = QFontDatabase::hasFamily(QStringLiteral("DejaVu Serif"))
                                      ? QStringLiteral("DejaVu Serif")
                                      : QStringLiteral("serif");
    return family;
}

QFont PaperTheme::systemFont(qreal pixelSize, QFont::Weight weight)
{
    // Pixel sizes are whole numbers in QFont, so a fractional request is rounded: 12.4 becomes 12.
    QFont font = makeFont(sansFamily(), qRound(pixelSize), weight);
    return font;
}

// Function-local statics: made once on first use, thread-safe.
const QFont& PaperTheme::dateHeader()
{
    static const QFont f = makeFont(serifFamily(), 14, QFont::DemiBold);
    return f;
}
const QFont& PaperTheme::sectionHeader()
{
    static const QFont f = makeFont(serifFamily(), captionPixelSize, QFont::DemiBold);
    return f;
}
const QFont& PaperTheme::typeLabel()
{
    static const QFont f = makeFont(sansFamily(), captionPixelSize, QFont::Medium);
    return f;
}
const QFont& PaperTheme::transcription()
{
    static const QFont f = makeFont(sansFamily(), calloutPixelSize, QFont::Normal);
    return f;
}
const QFont& PaperTheme::emptyHeadline()
{
    static const QFont f = makeFont(serifFamily(), calloutPixelSize, QFont::Normal);
    return f;
}
const QFont& PaperTheme::itemTitle()
{
    static const QFont f = makeFont(sansFamily(), calloutPixelSize, QFont::Normal);
    return f;
}
const QFont& PaperTheme::detail()
{
    static const QFont f = makeFont(sansFamily(), captionPixelSize, QFont::Normal);
    return f;
}
const QFont& PaperTheme::tiny()
{
    static const QFont f = makeFont(sansFamily(), caption2PixelSize, QFont::Normal);
    return f;
}
const QFont& PaperTheme::caption()
{
    return detail();
}
const QFont& PaperTheme::caption2()
{
    return tiny();
}

ColorScheme PaperTheme::colorScheme(const QWidget* widget)
{
    // The walk starts at the widget itself and the first pin found wins, so a pinned child keeps
    // its scheme inside a parent pinned otherwise. A null widget goes straight to the
    // application's scheme.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant pinned = w->property(kSchemeProperty);
        if (pinned.isValid())
            return pinned.toInt() == static_cast<int>(ColorScheme::Dark) ? ColorScheme::Dark : ColorScheme::Light;
    }
    return PaperAppearance::instance().colorScheme();
}

void PaperTheme::pinColorScheme(QWidget* widget, std::optional<ColorScheme> scheme)
{
    if (!widget)
        return;
    // Setting an invalid QVariant removes a dynamic property. After a release the lookup therefore
    // goes on to the ancestors instead of finding a stale pin here.
    widget->setProperty(kSchemeProperty, scheme ? QVariant(static_cast<int>(*scheme)) : QVariant());
    widget->update();
    // findChildren() searches at every depth. Descendants resolve their scheme only when they
    // paint, so each needs its own update.
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->update();
}

void PaperTheme::setAnimationsEnabled(bool enabled)
{
    g_animationsEnabled = enabled;
}

bool PaperTheme::animationsEnabled()
{
    return g_animationsEnabled;
}

int PaperTheme::animationDuration(int milliseconds)
{
    return g_animationsEnabled ? milliseconds : 0;
}

namespace {
const char kHeightChangeName[] = "kestrinHeightChange";
} // namespace

void PaperTheme::animateHeightChange(QWidget* widget, int fromHeight, int milliseconds, QEasingCurve::Type curve)
{
    if (!widget)
        return;
    // The running animation is found by its object name among the direct children, so widgets need
    // no member for it and a nested widget's animation is not mistaken for this one.
    auto* running = widget->findChild<QVariantAnimation*>(QLatin1String(kHeightChangeName), Qt::FindDirectChildrenOnly);
    if (running) {
        // A change in the middle of another goes on from where that one is.
        fromHeight = widget->height();
        // Stopping early does not emit finished(), so the cleanup of that handler is repeated
        // here. The name is cleared because deleteLater() leaves the object in place until the
        // event loop runs, and a lookup before then would still find it. The cap is lifted in case
        // one of the returns below ends the call.
        running->stop();
        running->setObjectName(QString());
        running->deleteLater();
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    if (!g_animationsEnabled || !widget->isVisible() || milliseconds <= 0)
        return;
    // The new content may still be waiting for a layout pass; activating the layout now brings the
    // size hints below up to date.
    if (QLayout* layout = widget->layout())
        layout->activate();
    const int width = widget->width();
    // Wrapping content has a height that depends on the width, so the present width is used where
    // the widget supports it. A widget without a layout may report a negative hint, which the next
    // test turns away.
    const int target = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    if (target < 0 || target == fromHeight)
        return;
    auto* animation = new QVariantAnimation(widget);
    animation->setObjectName(QLatin1String(kHeightChangeName));
    animation->setDuration(milliseconds);
    animation->setEasingCurve(curve);
    animation->setStartValue(fromHeight);
    animation->setEndValue(target);
    // Only the maximum height moves; the surrounding layout follows it. From 40 to 100 with the
    // default curve, the cap stands at 70 halfway through.
    QObject::connect(animation, &QVariantAnimation::valueChanged, widget,
                     [widget](const QVariant& value) { widget->setMaximumHeight(value.toInt()); });
    // The cap comes off at the end, or content added later would stay clipped at this target. With
    // the widget as context, neither handler runs once it is destroyed.
    QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, animation] {
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
        animation->setObjectName(QString());
        animation->deleteLater();
    });
    // The old height is imposed before the first step, so the widget does not show at its full new
    // height for a moment.
    widget->setMaximumHeight(fromHeight);
    animation->start();
}

const QVariantAnimation* PaperTheme::heightChange(const QWidget* widget)
{
    // An animation can exist without running, so the state is checked as well as the name.
    auto* running = widget ? widget->findChild<QVariantAnimation*>(QLatin1String(kHeightChangeName), Qt::FindDirectChildrenOnly)
                           : nullptr;
    return running && running->state() == QAbstractAnimation::Running ? running : nullptr;
}

qreal PaperTheme::inheritedOpacity(const QWidget* widget)
{
    qreal opacity = 1.0;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant own = w->property(kOpacityProperty);
        // Values multiply: a button at 0.8 inside a row at 0.5 gives 0.4. Widgets that set nothing
        // leave the product alone.
        if (own.isValid())
            opacity *= own.toReal();
    }
    return opacity;
}

qreal PaperTheme::ownOpacity(const QWidget* widget)
{
    const QVariant own = widget ? widget->property(kOpacityProperty) : QVariant();
    return own.isValid() ? own.toReal() : 1.0;
}

QColor PaperTheme::faded(QColor color, qreal opacity)
{
    // The alpha is scaled, not replaced, so a colour that is already translucent keeps its share:
    // alpha 0.5 faded by 0.5 becomes 0.25.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

void PaperTheme::paintWarningCard(QWidget* widget, qreal cornerRadius)
{
    const ColorScheme scheme = colorScheme(widget);
    const qreal opacity = inheritedOpacity(widget);
    const QColor accent = reminderAccent(scheme);
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path. Moving the box in by 0.25, half of the 0.5 border, keeps the
    // outline inside the widget, where it is not cut off at the edge.
    const QRectF box = QRectF(widget->rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.setPen(QPen(faded(accent, 0.2 * opacity), borderWidth));
    p.setBrush(faded(accent, 0.08 * opacity));
    p.drawRoundedRect(box, cornerRadius, cornerRadius);
}

void PaperTheme::paintFocusRing(QPainter& painter, const QRectF& box, qreal radius, ColorScheme scheme)
{
    constexpr qreal width = 1.5;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(faded(ink(scheme), 0.75), width));
    // Half of the 1.5 pen is 0.75, which puts the outer edge of the ring on `box`. The radius
    // shrinks by the same amount to stay concentric, from 5 to 4.25, and stops at 0 for square
    // corners.
    const qreal inset = width / 2;
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), std::max<qreal>(0, radius - inset),
                            std::max<qreal>(0, radius - inset));
    painter.restore();
}

QColor PaperTheme::mix(const QColor& from, const QColor& to, qreal t)
{
    // Channels are blended one by one without clamping, so `t` has to stay within 0 and 1. Alpha
    // 0.2 towards 0.6 at 0.5 gives 0.4.
    auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()),
                            lerp(from.alphaF(), to.alphaF()));
}

void PaperTheme::setOpacity(QWidget* widget, qreal opacity)
{
    if (!widget)
        return;
    const QVariant before = widget->property(kOpacityProperty);
    // An unchanged value skips the repaint of the subtree. The first value set is stored even when
    // it is 1.
    if (before.isValid() && qFuzzyCompare(before.toReal(), opacity))
        return;
    widget->setProperty(kOpacityProperty, opacity);
    widget->update();
    // Descendants multiply this opacity into their own painting, so they have to be drawn again
    // too.
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->update();
}

// --- PaperTransition ---------------------------------------------------------

PaperTransition::PaperTransition(QWidget* owner, int durationMs, QEasingCurve::Type curve)
    : QObject(owner)
    , m_owner(owner)
    , m_duration(durationMs)
    , m_curve(curve)
{
}

QVariantAnimation* PaperTransition::animation()
{
    // Made on the first transition that takes time: most rows never animate,
    // and a list builds many of them.
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setEasingCurve(m_curve);
        // The value is stored before the repaint and the signal, so a listener that calls value()
        // sees the new step.
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_value = v.toReal();
            m_owner->update();
            emit valueChanged(m_value);
        });
    }
    return m_animation;
}

void PaperTransition::setTarget(bool on)
{
    // A repeated target is ignored only at rest. While a run is under way it passes, so such a
    // call made after animations were switched off still settles the value at once.
    if (on == m_target && !isRunning())
        return;
    m_target = on;
    const qreal end = on ? 1.0 : 0.0;
    if (m_animation)
        m_animation->stop();
    // A reversal part-way takes only the remaining share of the time.
    const int duration = qRound(PaperTheme::animationDuration(m_duration) * std::abs(end - m_value));
    // Zero means that animations are off or that the value is already at its end; only a value
    // that really moves repaints and signals. Otherwise the time follows the distance left: with
    // 100 ms, turning back at 0.3 takes 30 ms.
    if (duration <= 0) {
        if (m_value != end) {
            m_value = end;
            m_owner->update();
            emit valueChanged(m_value);
        }
        return;
    }
    QVariantAnimation* a = animation();
    // Starting from the current value rather than 0 or 1 keeps a reversal from jumping.
    a->setStartValue(m_value);
    a->setEndValue(end);
    a->setDuration(duration);
    a->start();
}

bool PaperTransition::isRunning() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

// --- PaperAppearance ---------------------------------------------------------

PaperAppearance& PaperAppearance::instance()
{
    // The application object owns the instance and deletes it, so the first call has to come after
    // QApplication exists.
    static PaperAppearance* appearance = new PaperAppearance(Settings::instance(), qApp);
    return *appearance;
}

PaperAppearance::PaperAppearance(Settings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
    // Other settings share this signal, so the key is checked before the scheme is worked out
    // again.
    connect(&settings, &Settings::changed, this, [this](const QString& key) {
        if (key == kAppearanceKey)
            reevaluate();
    });
    // Palette changes reach the application object as an event; Qt 6.4 has
    // no colour-scheme signal of its own.
    if (qApp)
        qApp->installEventFilter(this);
    reevaluate();
}

PaperAppearance::~PaperAppearance()
{
    // An instance owned by the application is deleted after qApp has been cleared, so the pointer
    // is tested first.
    if (qApp)
        qApp->removeEventFilter(this);
}

QString PaperAppearance::mode() const
{
    return m_settings.stringValue(kAppearanceKey, QStringLiteral("system"));
}

ColorScheme PaperAppearance::schemeForPalette(const QPalette& palette)
{
    // Lightness runs from 0 to 255: a window colour at 127 counts as dark, one at 128 as light.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? ColorScheme::Dark
                                                                               : ColorScheme::Light;
}

void PaperAppearance::setDesktopPreference(std::optional<ColorScheme> preference)
{
    if (preference == m_desktopPreference)
        return;
    m_desktopPreference = preference;
    reevaluate();
}

bool PaperAppearance::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only watches; the event still goes on to the application.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        reevaluate();
    return QObject::eventFilter(watched, event);
}

void PaperAppearance::reevaluate()
{
    const QString word = mode();
    ColorScheme scheme;
    // An explicit word settles it. Otherwise a dark palette wins even over a light preference, and
    // the preference counts only when the palette is light: a light palette with a dark preference
    // gives Dark, with no preference Light.
    if (word == QLatin1String("light"))
        scheme = ColorScheme::Light;
    else if (word == QLatin1String("dark"))
        scheme = ColorScheme::Dark;
    else if (schemeForPalette(QGuiApplication::palette()) == ColorScheme::Dark)
        scheme = ColorScheme::Dark;
    else
        scheme = m_desktopPreference.value_or(ColorScheme::Light);
    if (scheme == m_scheme)
        return;
    // Stored before the signal, so widgets that look up the scheme in response get the new one.
    m_scheme = scheme;
    emit colorSchemeChanged(scheme);
}

void repaintOnSchemeChange(QWidget* widget)
{
    // The widget is the context object, so the connection ends with it and the lambda cannot run
    // on a deleted widget.
    QObject::connect(&PaperAppearance::instance(), &PaperAppearance::colorSchemeChanged, widget,
                     [widget] { widget->update(); });
}

} // namespace kestrin
