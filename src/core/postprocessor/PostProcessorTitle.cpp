// A title cut from the command text when the model gave none: the command
// phrase in front and everything from the first day or time phrase on go.

#include "core/postprocessor/PostProcessor.h"
#include "core/postprocessor/PostProcessorSupport.h"

using namespace kestrin::postprocessing;

// Works in three steps on the trimmed command: strip one opening phrase, cut at the first day or
// time phrase, then drop one dangling link word. "Schedule lunch for tomorrow" becomes "lunch for
// tomorrow", then "lunch for", then "lunch".
QString PostProcessor::extractTitleFromInput(const QString& input)
{
    // The first match wins, so a longer phrase must stand before its own beginning: with "schedule
    // " ahead of "schedule a ", "schedule a call" would give "a call".
    static const std::array<QString, 29> prefixes = {
        QStringLiteral("remind me to "),     QStringLiteral("remind me "),          QStringLiteral("don't forget to "),
        QStringLiteral("dont forget to "),   QStringLiteral("don't forget "),       QStringLiteral("dont forget "),
        QStringLiteral("i need to "),        QStringLiteral("i want to "),          QStringLiteral("i have to "),
        QStringLiteral("schedule a "),       QStringLiteral("schedule an "),        QStringLiteral("schedule "),
        QStringLiteral("set a reminder to "), QStringLiteral("set a reminder for "), QStringLiteral("add a "),
        QStringLiteral("add an "),           QStringLiteral("add "),                QStringLiteral("create a "),
        QStringLiteral("create an "),        QStringLiteral("create "),             QStringLiteral("cancel the "),
        QStringLiteral("cancel my "),        QStringLiteral("cancel "),             QStringLiteral("delete the "),
        QStringLiteral("delete my "),        QStringLiteral("delete "),             QStringLiteral("remove the "),
        QStringLiteral("remove my "),        QStringLiteral("remove "),
    };
    // The phrase must follow white space or open the text, so "at 5" is not found inside "chat 5".
    // "at" and "from" count only before a digit, which keeps "meet at the office" whole.
    static const QRegularExpression cut = compile(
        QStringLiteral(
            "(?:^|\\s)(the\\s+day\\s+after\\s+tomorrow|day\\s+after\\s+tomorrow|tomorrow|today|tonight|this\\s+weekend"
            "|this\\s+saturday|this\\s+sunday|next\\s+week|next\\s+monday|next\\s+tuesday|next\\s+wednesday"
            "|next\\s+thursday|next\\s+friday|next\\s+saturday|next\\s+sunday|on\\s+monday|on\\s+tuesday"
            "|on\\s+wednesday|on\\s+thursday|on\\s+friday|on\\s+saturday|on\\s+sunday|monday|tuesday|wednesday"
            "|thursday|friday|saturday|sunday|january|february|march|april|may|june|july|august|september|october"
            "|november|december|in\\s+\\d+\\s+days?|in\\s+\\d+\\s+weeks?|at\\s+\\d|from\\s+\\d|in\\s+the\\s+morning"
            "|in\\s+the\\s+afternoon|in\\s+the\\s+evening|in\\s+the\\s+night|this\\s+morning|this\\s+afternoon"
            "|this\\s+evening)"),
        true);
    static const QRegularExpression trailing = compile(QStringLiteral("\\s+(at|on|from|for|by|in|the)$"), true);

    const QString whole = trim(input);
    QString title = whole;
    // Lower case serves only the prefix comparison; the title is cut from the original text and
    // keeps its capitals.
    const QString lower = title.toLower();
    for (const QString& prefix : prefixes) {
        if (lower.startsWith(prefix)) {
            title = title.mid(prefix.size());
            break;
        }
    }

    if (const auto m = cut.match(title); m.hasMatch()) {
        const QString before = trim(title.left(m.capturedStart(0)));
        // A day phrase at the very front leaves nothing before it, so "tomorrow call the dentist"
        // stays uncut.
        if (!before.isEmpty())
            title = before;
    }

    title = trim(title);
    if (const auto m = trailing.match(title); m.hasMatch())
        title = trim(title.left(m.capturedStart(0)));

    // The result is empty only if the input held nothing but spaces and tabs.
    return title.isEmpty() ? whole : title;
}
