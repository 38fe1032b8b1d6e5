#include "platform/hotkey/GlobalHotkey.h"

namespace kestrin {
namespace {

// Stands in until the session's layer is known: takes nothing, says so once.
class NoGlobalHotkey final : public GlobalHotkey {
public:
    QString name() const override { return QStringLiteral("none"); }
    Grab grab(const KeyCombination&, const QString&) override
    {
        if (!m_said) {
            m_said = true;
            emit unavailable(QStringLiteral("no system-wide key layer in this session"));
        }
        return Grab::pending;
    }
    void ungrab() override {}
    bool canGrab(const KeyCombination&) override { return true; }
    bool isHeld() const override { return false; }

private:
    bool m_said = false;
};

} // namespace

std::unique_ptr<GlobalHotkey> GlobalHotkey::createForSession(const QDBusConnection&)
{
    return std::make_unique<NoGlobalHotkey>();
}

} // namespace kestrin
