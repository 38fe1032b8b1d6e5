#pragma once

#include "platform/permissions/PermissionStore.h"

namespace kestrin {

// Asks the user, in a small dialog, for a permission Kestrin keeps itself
// (Linux does not guard the microphone or the calendar folders), with the
// reason shown under the question: "Allow" or "Don't Allow". The dialog
// belongs to the window that asked (the active one): it stays above it and
// holds its input until answered. Kestrin quitting while it is open (or
// before it opens) is no answer at all.
class UsageConsentPrompt : public ConsentPrompt {
public:
    // Why Kestrin wants the permission, as the dialog says it.
    static QString usageDescription(Permission permission);
    // The dialog's question ("Allow Kestrin to use the microphone?").
    static QString question(Permission permission);

    // The answer; "Don't Allow" when none was given.
    QCoro::Task<bool> ask(Permission permission) override;
    QCoro::Task<std::optional<bool>> answer(Permission permission) override;
};

} // namespace kestrin
