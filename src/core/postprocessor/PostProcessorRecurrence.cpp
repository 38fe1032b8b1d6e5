// Recurrence wording: the model's recurrence field, read as a whole phrase,
// and the command text, searched with patterns.

#include "core/postprocessor/PostProcessor.h"
#include "core/postprocessor/PostProcessorSupport.h"

using namespace kestrin::postprocessing;

// Compares the whole phrase, so "every monday" gives "weekly" but "every monday at 9" gives
// nothing. The weekday itself is not part of the result.
PostProcessor::OptText PostProcessor::resolveRecurrence(const OptText& text)
{
    if (!text || text->isEmpty() || *text == u"null")
        return std::nullopt;
    const QString phrase = trim(*text).toLower();
    if (phrase == u"daily" || phrase == u"every day" || phrase == u"everyday")
        return QStringLiteral("daily");
    if (phrase == u"weekdays" || phrase == u"every weekday" || phrase == u"monday to friday"
        || phrase == u"monday through friday" || phrase == u"mon-fri")
        return QStringLiteral("weekdays");
    if (phrase == u"weekly" || phrase == u"every week")
        return QStringLiteral("weekly");
    for (const QString& name : dayNames()) {
        if (phrase == QStringLiteral("every ") + name)
            return QStringLiteral("weekly");
    }
    if (phrase == u"monthly" || phrase == u"every month")
        return QStringLiteral("monthly");
    return std::nullopt;
}

PostProcessor::OptText PostProcessor::detectRecurrence(const QString& input)
{
    // Each pattern needs its literal in the text; a plain search skips the
    // patterns whose literal is not there.
    struct Rule {
        QRegularExpression pattern;
        QString word;
        // Must be contained in every text the pattern can match, or detectRecurrence would skip
        // the rule without trying it. That is why the "everyday" rule can use "every".
        QString literal;
    };
    // Built once and searched from the front, so the order decides between rules that both match.
    // "every monday to friday" fits the weekdays rule and the "every monday" rule below; the
    // earlier one wins and gives "weekdays".
    static const std::vector<Rule> rules = [] {
        const QString daily = QStringLiteral("daily");
        const QString weekdays = QStringLiteral("weekdays");
        const QString weekly = QStringLiteral("weekly");
        const QString monthly = QStringLiteral("monthly");
        const QString every = QStringLiteral("every");
        std::vector<Rule> list = {
            {compile(QStringLiteral("\\bevery\\s+day\\b")), daily, every},
            {compile(QStringLiteral("\\bdaily\\b")), daily, daily},
            {compile(QStringLiteral("\\beveryday\\b")), daily, every},
            {compile(QStringLiteral("\\bevery\\s+(morning|evening|night|afternoon)\\b")), daily, every},
            {compile(QStringLiteral("\\bevery\\s+weekday\\b")), weekdays, every},
            {compile(QStringLiteral("\\bweekdays\\b")), weekdays, weekdays},
            {compile(QStringLiteral("\\bmonday\\s+(to|through)\\s+friday\\b")), weekdays, QStringLiteral("monday")},
            {compile(QStringLiteral("\\bweekly\\b")), weekly, weekly},
            {compile(QStringLiteral("\\bevery\\s+week\\b")), weekly, every},
        };
        // The closing \b matters in these patterns: in the "every week" rule it keeps "every
        // weekday" from being read as weekly. The day name serves as the literal here, since it
        // rules out more texts than "every" would.
        for (const QString& name : dayNames())
            list.push_back({compile(QStringLiteral("\\bevery\\s+") + name + QStringLiteral("\\b")), weekly, name});
        // Monthly rules come last, so a text that also names "every monday" is answered as weekly.
        list.push_back({compile(QStringLiteral("\\bevery\\s+month\\b")), monthly, every});
        list.push_back({compile(QStringLiteral("\\bmonthly\\b")), monthly, monthly});
        return list;
    }();

    // Literals and patterns are lower case, so the text has to be lowered before either test.
    const QString text = trim(input.toLower());
    for (const Rule& rule : rules) {
        if (text.contains(rule.literal) && regexMatch(rule.pattern, text))
            return rule.word;
    }
    return std::nullopt;
}
