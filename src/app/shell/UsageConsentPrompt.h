#pragma once

#include "platform/permissions/PermissionStore.h"

namespace kestrin {

// Asks the user, in a small dialog, for a permission Kestrin keeps itself
// (Linux does not guard the microphone or the calendar folders), with the
// reason shown under the question: "Allow" or "Don't Allow".
class UsageConsentPrompt : public ConsentPrompt {
public:
    // Why Kestrin wants the permission, as the dialog says it.
    static QString usageDescription(Permission permission);
    // The dialog's question ("Allow Kestrin to use the microphone?").
    static QString question(Permission permission);

    QCoro::Task<bool> ask(Permission permission) override;
};

} // namespace kestrin
