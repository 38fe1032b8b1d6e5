#pragma once

// The part every stand-in for a desktop service on a test bus shares: it
// owns one bus name and serves one object path (and, with `tree`, the paths
// below it) while started. Header-only, as the fakes built on it.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>

namespace kestrin::test {

class FakeBusObject : public QDBusVirtualObject {
public:
    FakeBusObject(QDBusConnection bus, QString service, QString path)
        : m_bus(std::move(bus))
        , m_service(std::move(service))
        , m_path(std::move(path))
    {
    }
    // Stops before the rest of the object goes: no call may reach a fake
    // half torn down.
    ~FakeBusObject() override { stop(); }

    bool start(bool tree = false)
    {
        m_started = m_bus.registerService(m_service) &&
                    m_bus.registerVirtualObject(m_path, this,
                                                tree ? QDBusConnection::SubPath : QDBusConnection::SingleNode);
        return m_started;
    }
    void stop()
    {
        if (!m_started)
            return;
        m_bus.unregisterObject(m_path, QDBusConnection::UnregisterTree);
        m_bus.unregisterService(m_service);
        m_started = false;
    }

    QString introspect(const QString&) const override { return {}; }

protected:
    QDBusConnection m_bus;

private:
    QString m_service;
    QString m_path;
    bool m_started = false;
};

} // namespace kestrin::test
