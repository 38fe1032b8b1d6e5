/*
 * Keeps one state per permission as text in the settings and asks the user through a replaceable
 * prompt. Reads go to the settings each time and writes go through one setter that also emits the
 * change, so no second copy can fall out of step. The two asking coroutines suspend while the
 * prompt is open and use the store again afterwards, so the store must outlive them.
 */
#include "platform/permissions/PermissionStore.h"

namespace kestrin {
namespace {

QString stateName(PermissionState s)
{
    switch (s) {
    case PermissionState::notDetermined: return QStringLiteral("notDetermined");
    case PermissionState::restricted: return QStringLiteral("restricted");
    case PermissionState::denied: return QStringLiteral("denied");
    case PermissionState::granted: return QStringLiteral("granted");
    case PermissionState::writeOnly: return QStringLiteral("writeOnly");
    }
    return {};
}

// Text that is none of these four names, empty text included, reads as notDetermined, so an
// unknown value leads to a question and not to a grant.
PermissionState stateFromName(const QString& name)
{
    for (auto s : {PermissionState::restricted, PermissionState::denied, PermissionState::granted, PermissionState::writeOnly})
        if (stateName(s) == name)
            return s;
    return PermissionState::notDetermined;
}

QString settingsKey(Permission p)
{
    return QStringLiteral("permissions/") + permissionName(p);
}

} // namespace

// These names are part of the settings keys: changing one would leave the answer stored under the
// old key unread.
QString permissionName(Permission permission)
{
    switch (permission) {
    case Permission::microphone: return QStringLiteral("microphone");
    case Permission::speechRecognition: return QStringLiteral("speechRecognition");
    case Permission::calendarEvents: return QStringLiteral("calendarEvents");
    case Permission::reminders: return QStringLiteral("reminders");
    case Permission::notifications: return QStringLiteral("notifications");
    }
    return {};
}

int PresetConsentPrompt::timesAsked(Permission permission) const
{
    const auto it = m_asked.find(permission);
    return it == m_asked.end() ? 0 : it->second;
}

// Wraps the plain answer, so this default never reports "no answer"; a prompt that can close
// unanswered has to override it.
QCoro::Task<std::optional<bool>> ConsentPrompt::answer(Permission permission)
{
    co_return co_await ask(permission);
}

QCoro::Task<bool> PresetConsentPrompt::ask(Permission permission)
{
    ++m_asked[permission];
    const auto it = m_answers.find(permission);
    co_return it == m_answers.end() ? m_default : it->second;
}

// Never deleted, so no destructor runs at exit while other code may still use the store.
PermissionStore& PermissionStore::instance()
{
    static PermissionStore* store = new PermissionStore(Settings::instance());
    return *store;
}

PermissionStore::PermissionStore(Settings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
}

PermissionState PermissionStore::state(Permission permission) const
{
    return stateFromName(m_settings.stringValue(settingsKey(permission)));
}

// Stores before emitting, so a slot that calls state() sees the new value. The signal goes out
// even when the state was already the same.
void PermissionStore::setState(Permission permission, PermissionState state)
{
    m_settings.setValue(settingsKey(permission), stateName(state));
    emit stateChanged(permission, state);
}

// The state is checked again after the wait. If two requests are open and the first stores
// granted, a later "no" to the second is dropped and both return granted.
QCoro::Task<PermissionState> PermissionStore::request(Permission permission)
{
    const PermissionState current = state(permission);
    if (current != PermissionState::notDetermined || !m_prompt)
        co_return current;
    // Keep the prompt alive across the suspension even if it is replaced meanwhile.
    const std::shared_ptr<ConsentPrompt> prompt = m_prompt;
    const std::optional<bool> granted = co_await prompt->answer(permission);
    // Another request may have settled the state while the prompt was open.
    if (state(permission) != PermissionState::notDetermined || !granted)
        co_return state(permission);
    const PermissionState outcome = *granted ? PermissionState::granted : PermissionState::denied;
    setState(permission, outcome);
    co_return outcome;
}

// Unlike request(), does not look at the state after the wait: the answer that arrives last
// replaces whatever is stored, restricted and writeOnly included.
QCoro::Task<PermissionState> PermissionStore::askAgain(Permission permission)
{
    if (!m_prompt)
        co_return state(permission);
    const std::shared_ptr<ConsentPrompt> prompt = m_prompt;
    const std::optional<bool> granted = co_await prompt->answer(permission);
    if (!granted)
        co_return state(permission);
    const PermissionState outcome = *granted ? PermissionState::granted : PermissionState::denied;
    setState(permission, outcome);
    co_return outcome;
}

// A null prompt turns asking off; a question already open goes on with its own copy of the old
// one.
void PermissionStore::setConsentPrompt(std::shared_ptr<ConsentPrompt> prompt)
{
    m_prompt = std::move(prompt);
}

} // namespace kestrin
