/*
 * Publishes a tray icon as a D-Bus object and announces it to the tray's watcher. show() claims a
 * service name, exports the object and only then calls the watcher, because the tray may read the
 * item as soon as it hears of it. ItemAdaptor answers those reads from the item's current fields
 * and turns clicks into activated(). A filled m_service means an attempt is waiting or has
 * succeeded, m_shown that the watcher accepted it. withdraw() clears both, after which show() can
 * be tried again.
 */
#include "platform/system/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <atomic>

namespace kestrin {

// One picture of the icon as the protocol has it: width, height and ARGB32
// pixels in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
// The tooltip: a theme icon name, pictures, a title and a text.
struct StatusNotifierToolTip {
    QString iconName;
    QList<StatusNotifierPixmap> pixmaps;
    QString title;
    QString text;
};

// The order of the fields is the wire format, a structure of two integers and a byte array (iiay).
// Reading has to follow the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}
// On the wire this is (sa(iiay)ss); the list of pictures goes through the operators for a single
// picture.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& tip)
{
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

} // namespace kestrin

// The macro has to stand outside any namespace and ahead of the adaptor, whose properties use
// these types. That is why the namespace closes and opens again around it.
Q_DECLARE_METATYPE(kestrin::StatusNotifierPixmap)
Q_DECLARE_METATYPE(kestrin::StatusNotifierToolTip)

namespace kestrin {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");

// The object the tray reads: org.kde.StatusNotifierItem on itemPath.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QList<kestrin::StatusNotifierPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(kestrin::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // Being a child of the item is what makes ExportAdaptors find this object, and it also has the
    // item delete it.
    explicit ItemAdaptor(StatusNotifierItem& item)
        : QDBusAbstractAdaptor(&item)
        , m_item(item)
    {
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_item.id(); }
    QString title() const { return m_item.title(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return {}; }
    QList<StatusNotifierPixmap> iconPixmap() const
    {
        QList<StatusNotifierPixmap> result;
        // One picture for each size the icon reports; an icon without sizes gives an empty list.
        for (const QSize& size : m_item.icon().availableSizes()) {
            const QImage image = m_item.icon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            // The size is taken from the image, as the pixmap can differ from the size asked for.
            // A picture of 22 by 22 needs 1936 bytes.
            StatusNotifierPixmap pixmap{image.width(), image.height(), {}};
            pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
            auto* out = reinterpret_cast<quint32*>(pixmap.argb.data());
            for (int y = 0; y < image.height(); ++y) {
                // Goes row by row through the image's own line starts. The pixel 0xFF102030 leaves
                // as the bytes FF 10 20 30, whatever the byte order of the machine.
                const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    *out++ = qToBigEndian(line[x]);
            }
            result << pixmap;
        }
        return result;
    }
    StatusNotifierToolTip toolTip() const { return {{}, {}, m_item.title(), {}}; }
    // False leaves the primary click to Activate; an item that is only a menu would have the tray
    // open that menu instead.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public slots:
    void Activate(int x, int y) { emit m_item.activated(QPoint(x, y)); }
    void SecondaryActivate(int x, int y) { emit m_item.activated(QPoint(x, y)); }
    void ContextMenu(int x, int y) { emit m_item.activated(QPoint(x, y)); }
    // Accepted and ignored, so a tray that sends scrolling gets a normal reply and no
    // unknown-method error.
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    // Declared so that the exported interface lists it; setIcon() sends the message itself and
    // does not emit this one.
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem& m_item;
};

} // namespace

StatusNotifierItem::StatusNotifierItem(const QString& id, const QString& title, const QDBusConnection& bus,
                                       QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_id(id)
    , m_title(title)
{
    // QtDBus can only marshal types registered with it, and the list of pictures counts as a type
    // of its own.
    qDBusRegisterMetaType<StatusNotifierPixmap>();
    qDBusRegisterMetaType<QList<StatusNotifierPixmap>>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
    new ItemAdaptor(*this);
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Tests the name and not m_shown, so an attempt still waiting for the watcher is taken off the
    // bus as well.
    if (!m_service.isEmpty())
        withdraw();
}

void StatusNotifierItem::show()
{
    // A second call does nothing while the first still waits for its answer or after it has
    // succeeded.
    if (m_shown || !m_service.isEmpty())
        return;
    // The name the protocol asks for: unique per process and item.
    static std::atomic<int> counter{0};
    // In process 4242 the first attempt is named org.kde.StatusNotifierItem-4242-1. The counter
    // also moves on when an attempt fails, so a retry gets a new name.
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(++counter);
    if (!m_bus.registerService(m_service)) {
        m_service.clear();
        return;
    }
    if (!m_bus.registerObject(itemPath, this, QDBusConnection::ExportAdaptors)) {
        withdraw();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                       watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    // Never waited for: a tray that does not answer is as good as none.
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        // Covers a bus without a watcher as well as one that does not answer within 5 seconds.
        if (pending->isError()) {
            withdraw();
            return;
        }
        // Set before the signal, so a slot on shown() finds isShown() true.
        m_shown = true;
        emit shown();
    });
}

void StatusNotifierItem::withdraw()
{
    m_bus.unregisterObject(itemPath);
    if (!m_service.isEmpty())
        m_bus.unregisterService(m_service);
    m_service.clear();
    m_shown = false;
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    // Stored before the signal, which carries no picture: the tray answers it by reading
    // IconPixmap again.
    m_icon = icon;
    if (m_shown)
        m_bus.send(QDBusMessage::createSignal(itemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                                              QStringLiteral("NewIcon")));
}

} // namespace kestrin

#include "StatusNotifierItem.moc"
