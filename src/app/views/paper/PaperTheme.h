#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPainter;

namespace kestrin {

class Settings;

// The two looks of the overlay: cream paper with brown-grey ink, or dark
// brown paper with cream ink.
enum class ColorScheme { Light, Dark };

// Colours, fonts and shared metrics of every view drawn inside the overlay
// panel. Colours come in light and dark pairs; fonts and metrics are the same
// in both schemes. The menu-bar window, settings and onboarding use the
// desktop's own palette instead.
class PaperTheme {
public:
    PaperTheme() = delete;

    // An opaque sRGB colour from 0xRRGGBB; bits above the lowest 24 are
    // ignored.
    static QColor fromHex(std::uint32_t hex, qreal opacity = 1.0);

    // --- Colours -------------------------------------------------------------
    static QColor background(ColorScheme scheme);
    static QColor headerBackground(ColorScheme scheme);
    static QColor cardBackground(ColorScheme scheme);
    static QColor transcriptionBackground(ColorScheme scheme);
    static QColor ink(ColorScheme scheme);
    static QColor inkSecondary(ColorScheme scheme);
    // The secondary pair swapped, so it is always the fainter against the paper.
    static QColor inkTertiary(ColorScheme scheme);
    static QColor ruleLine(ColorScheme scheme);
    static QColor border(ColorScheme scheme);
    static QColor eventAccent(ColorScheme scheme);
    static QColor todoAccent(ColorScheme scheme);
    static QColor reminderAccent(ColorScheme scheme);
    static QColor intentAccent(ColorScheme scheme);
    static QColor cancelAccent(ColorScheme scheme);
    static QColor completedAccent(ColorScheme scheme);
    static QColor overdueAccent(ColorScheme scheme);
    static QColor recordingRed(ColorScheme scheme);
    static QColor panelShadow(ColorScheme scheme);

    // --- Fonts (made once, shared) -------------------------------------------
    // Text styles in logical pixels: the desktop's sans family at these sizes,
    // DejaVu Serif where the look asks for serif type.
    static constexpr int calloutPixelSize = 13;
    static constexpr int captionPixelSize = 11;
    static constexpr int caption2PixelSize = 10;

    static const QFont& dateHeader();    // serif 14 px, semibold
    static const QFont& sectionHeader(); // serif caption, semibold
    static const QFont& typeLabel();     // caption, medium
    static const QFont& transcription(); // callout
    static const QFont& emptyHeadline(); // serif callout
    static const QFont& itemTitle();     // callout
    static const QFont& detail();        // caption
    static const QFont& tiny();          // caption2

    // The plain text styles and fixed sizes that views use directly (mostly
    // for symbols).
    static const QFont& caption();
    static const QFont& caption2();
    static QFont systemFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    static QString sansFamily();
    static QString serifFamily();

    // --- Metrics (logical pixels) --------------------------------------------
    static constexpr qreal overlayCornerRadius = 10;
    static constexpr qreal borderWidth = 0.5;
    static constexpr qreal ruleLineHeight = 0.5;
    static constexpr qreal accentBarWidth = 2.5;
    static constexpr qreal accentBarHeight = 18;
    static constexpr qreal accentBarRadius = 1.5;
    static constexpr qreal cardCornerRadius = 5;

    // --- Scheme of a view ----------------------------------------------------
    // The scheme a widget is drawn in: the nearest one pinned on it or an
    // ancestor with pinColorScheme(), else the application's (PaperAppearance).
    static ColorScheme colorScheme(const QWidget* widget);
    // Pins (or with nullopt releases) the scheme of a widget and everything
    // inside it, and repaints it.
    static void pinColorScheme(QWidget* widget, std::optional<ColorScheme> scheme);

    // --- Animations ----------------------------------------------------------
    // One switch for every visual transition of the overlay: off, each
    // animation jumps to its end at once (tests, and screenshots of a settled
    // look). State never waits on an animation either way.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();
    // `milliseconds`, or 0 while animations are off.
    static int animationDuration(int milliseconds);
    // After a change of what `widget` holds (a section folded or unfolded, a
    // row swapped for its form, a title growing to more lines): its height
    // moves from `fromHeight` to its new one over `milliseconds` instead of
    // jumping; content beyond the moving edge is clipped meanwhile. The new
    // content is in place at once; only the height takes its time. Nothing
    // happens while animations are off or the widget is not shown.
    static void animateHeightChange(QWidget* widget, int fromHeight, int milliseconds,
                                    QEasingCurve::Type curve = QEasingCurve::InOutQuad);
    // The height change of `widget` under way, else none.
    static const QVariantAnimation* heightChange(const QWidget* widget);

    // --- Opacity of a view ---------------------------------------------------
    // A painted view's own opacity times that of every ancestor that set one:
    // QPainter opacity does not reach child widgets, so a dimmed row hands its
    // dimming to its buttons and labels this way.
    static qreal inheritedOpacity(const QWidget* widget);
    // The view's own opacity alone (1 when it set none).
    static qreal ownOpacity(const QWidget* widget);
    // The colour with its alpha scaled by `opacity`. Text is drawn this way
    // rather than under painter opacity, which the raster engine blends on a
    // much slower path (several times the cost of a whole row at 2x).
    static QColor faded(QColor color, qreal opacity);
    // Part way from one colour to another, alpha included: `t` 0 gives
    // `from`, 1 gives `to`.
    static QColor mix(const QColor& from, const QColor& to, qreal t);
    // The warning cards' ground over the whole of `widget`: a faint wash of
    // the reminder accent with a thin border of it, rounded by `cornerRadius`,
    // faded with the widget's inherited opacity.
    static void paintWarningCard(QWidget* widget, qreal cornerRadius);
    // The mark of keyboard focus on a custom-painted control: a ring in ink
    // just inside `box`, rounded by `radius`, that reads on the paper and on
    // the control's own tint alike.
    static void paintFocusRing(QPainter& painter, const QRectF& box, qreal radius, ColorScheme scheme);
    // Focus the keyboard gave (Tab, Backtab, a shortcut): the only focus a
    // control marks, since a click or the window's activation gives it too.
    static bool isKeyboardFocus(Qt::FocusReason reason)
    {
        return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    }
    static void setOpacity(QWidget* widget, qreal opacity);
};

// A visual 0..1 value that eases toward its target (on = 1). The state it
// shows is set at once by the owner; only this value takes its time. Each
// step repaints the owner. With animations off it jumps.
class PaperTransition : public QObject {
    Q_OBJECT
public:
    PaperTransition(QWidget* owner, int durationMs, QEasingCurve::Type curve = QEasingCurve::InOutQuad);

    void setTarget(bool on);
    bool target() const { return m_target; }
    qreal value() const { return m_value; }
    bool isRunning() const;

signals:
    void valueChanged(qreal value);

private:
    QVariantAnimation* animation();

    QWidget* m_owner;
    QVariantAnimation* m_animation = nullptr;
    int m_duration;
    QEasingCurve::Type m_curve;
    bool m_target = false;
    qreal m_value = 0;
};

// The application's colour scheme, from the setting "appearanceMode":
// "light", "dark", or "system" (also any other or missing value), which
// follows the desktop: dark when the desktop palette is dark, or when the
// desktop says it prefers dark (the shell hands that preference in, from the
// settings portal: without a platform theme Qt's palette stays light).
class PaperAppearance : public QObject {
    Q_OBJECT
public:
    // Over Settings::instance(), made on first use.
    static PaperAppearance& instance();

    explicit PaperAppearance(Settings& settings, QObject* parent = nullptr);
    ~PaperAppearance() override;

    ColorScheme colorScheme() const { return m_scheme; }
    // The stored mode word as read ("system" when unset).
    QString mode() const;

    // Dark when the palette's window colour is darker than mid-grey.
    static ColorScheme schemeForPalette(const QPalette& palette);

    // The desktop's own light or dark preference, where it says one.
    void setDesktopPreference(std::optional<ColorScheme> preference);
    std::optional<ColorScheme> desktopPreference() const { return m_desktopPreference; }

signals:
    void colorSchemeChanged(kestrin::ColorScheme scheme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reevaluate();

    Settings& m_settings;
    ColorScheme m_scheme = ColorScheme::Light;
    std::optional<ColorScheme> m_desktopPreference;
};

// Repaints `widget` whenever the application's scheme changes.
void repaintOnSchemeChange(QWidget* widget);

} // namespace kestrin
