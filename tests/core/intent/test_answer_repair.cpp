#include "core/intent/IntentExtractor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

LLMOutput answer(std::optional<QString> type, std::optional<QString> title)
{
    LLMOutput o;
    o.type = std::move(type);
    o.title = std::move(title);
    return o;
}

struct ParseCase {
    const char* name;
    QString reply;
    std::optional<LLMOutput> expected; // none: the reply must fail with invalidJSON
};

std::vector<ParseCase> parseCases()
{
    const LLMOutput todo = answer(QStringLiteral("todo"), QStringLiteral("Buy milk"));
    const QString object = QStringLiteral(R"({"type":"todo","title":"Buy milk"})");

    LLMOutput datedTom = answer(QStringLiteral("todo"), QStringLiteral("Call"));
    datedTom.dateRaw = QStringLiteral("tom");

    LLMOutput twoItems = answer(QStringLiteral("event"), std::nullopt);
    twoItems.items = std::vector<LLMOutput>{answer(QStringLiteral("todo"), QStringLiteral("A")),
                                            answer(QStringLiteral("todo"), QStringLiteral("B"))};

    LLMOutput nested = answer(std::nullopt, QStringLiteral("A"));
    nested.items = std::vector<LLMOutput>{answer(std::nullopt, QStringLiteral("B"))};
    nested.items->front().items = std::vector<LLMOutput>{answer(std::nullopt, QStringLiteral("C"))};

    LLMOutput nulls = answer(QStringLiteral("todo"), QStringLiteral("x"));
    LLMOutput keptNulls = nulls;
    keptNulls.dateRaw = QStringLiteral("Null");
    keptNulls.timeRaw = QStringLiteral("null");
    keptNulls.attendee = QStringLiteral("nullish");

    LLMOutput backslash = answer(std::nullopt, QStringLiteral("C:\\"));

    return {
        {"bare object", object, todo},
        {"blank lines around", QStringLiteral("\n \t") + object + QStringLiteral(" \n"), todo},
        {"fence with json", QStringLiteral("```json\n") + object + QStringLiteral("\n```"), todo},
        {"fence without word", QStringLiteral("```\n") + object + QStringLiteral("\n```"), todo},
        {"fence with upper-case JSON", QStringLiteral("```JSON\n") + object + QStringLiteral("\n```"), todo},
        {"prose around the object", QStringLiteral("Sure! Here you go: ") + object + QStringLiteral(" Hope that helps."), todo},
        {"brace after the object is ignored when the span decodes",
         QStringLiteral(R"({"type":"todo","title":"Buy milk"} then {)"), todo},
        {"quoted nulls become absent", QStringLiteral(R"({"type":"todo","title":"x","date_raw": "null","time_raw":"null"})"), nulls},
        {"other spellings of null keep their text",
         QStringLiteral(R"({"type":"todo","title":"x","date_raw":"Null","time_raw":  "null","attendee":"nullish"})"), keptNulls},
        {"cut inside a string value",
         QStringLiteral(R"({"type":"todo","title":"Call","date_raw":"tom)"), datedTom},
        {"cut inside the second entry of items",
         QStringLiteral(R"({"type":"event","items":[{"type":"todo","title":"A"},{"type":"todo","title":"B)"), twoItems},
        {"cut after a comma", QStringLiteral(R"({"type":"todo","title":"Buy milk",)"), todo},
        {"cut inside nested items",
         QStringLiteral(R"({"title":"A","items":[{"title":"B","items":[{"title":"C)"), nested},
        {"cut inside a list of strings", QStringLiteral(R"({"type":"todo","title":"Buy milk","tags":["a","b")"), todo},
        {"closing brace before the first opening brace",
         QStringLiteral(R"(} {"type":"todo","title":"Buy milk")"), todo},
        {"closing brace only before the object, object complete",
         QStringLiteral(R"(oops } {"type":"todo","title":"Buy milk"})"), todo},
        {"escaped backslash ending a value, complete", QStringLiteral(R"({"title":"C:\\"})"), backslash},
        {"escaped backslash ending a value, cut off", QStringLiteral(R"({"title":"C:\\")"), std::nullopt},
        {"cut after a colon", QStringLiteral(R"({"type":"todo","title":)"), std::nullopt},
        {"comma before the closing brace", QStringLiteral(R"({"type":"todo",})"), std::nullopt},
        {"no brace at all", QStringLiteral("I'm not sure what you mean."), std::nullopt},
        {"empty reply", QString(), std::nullopt},
        {"only a closing brace", QStringLiteral("}"), std::nullopt},
        {"number where text is expected", QStringLiteral(R"({"type":"event","time_raw":3})"), std::nullopt},
        {"array where a title is expected", QStringLiteral(R"({"title":["a"]})"), std::nullopt},
        {"two objects in a row", QStringLiteral(R"({"title":"a"}{"title":"b"})"), std::nullopt},
    };
}

} // namespace

TEST(ParseJSONTest, CleansAndRepairsReplies)
{
    for (const auto& c : parseCases()) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            try {
                EXPECT_EQ(IntentExtractor::parseJSON(c.reply).encode(), c.expected->encode());
            } catch (const kestrin::KestrinError& e) {
                ADD_FAILURE() << "threw: " << e.description().toStdString();
            }
        } else {
            try {
                const LLMOutput unexpected = IntentExtractor::parseJSON(c.reply);
                ADD_FAILURE() << "decoded: " << unexpected.encode().toStdString();
            } catch (const IntentExtractorError& e) {
                EXPECT_EQ(e.kind(), IntentExtractorError::Case::invalidJSON);
                EXPECT_EQ(e.reply(), c.reply);
            }
        }
    }
}

TEST(ParseJSONTest, InvalidJSONKeepsTheWholeReplyAndShowsItsFirst500Characters)
{
    struct Case {
        const char* name;
        QString reply;
        QString shown;
    };
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units, one character
    const std::vector<Case> cases = {
        {"short prose", QStringLiteral("  no idea\n"), QStringLiteral("  no idea\n")},
        {"long prose", QString(600, u'a'), QString(500, u'a')},
        {"characters beyond one code unit", face.repeated(600), face.repeated(500)},
        {"accented letters made of two code points", QStringLiteral("e\u0301").repeated(501), QStringLiteral("e\u0301").repeated(500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            IntentExtractor::parseJSON(c.reply);
            ADD_FAILURE() << "decoded";
        } catch (const IntentExtractorError& e) {
            EXPECT_EQ(e.reply(), c.reply);
            EXPECT_EQ(e.description(), QStringLiteral("Failed to parse LLM output: ") + c.shown);
        }
    }
}

TEST(ParseJSONTest, ModelNotLoadedDescription)
{
    EXPECT_EQ(IntentExtractorError::modelNotLoaded().description(), QStringLiteral("LLM model is not loaded"));
    EXPECT_EQ(IntentExtractorError::modelNotLoaded().kind(), IntentExtractorError::Case::modelNotLoaded);
}

TEST(SanitizeNullStringsTest, ReplacesOnlyAQuotedNullRightAfterAColon)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {R"({"a": "null"})", R"({"a": null})"},
        {R"({"a":"null"})", R"({"a":null})"},
        {R"({"a": "null","b":"null"})", R"({"a": null,"b":null})"},
        {R"(x: "null")", R"(x: null)"},
        {R"({"a":  "null"})", R"({"a":  "null"})"},
        {"{\"a\":\t\"null\"}", "{\"a\":\t\"null\"}"},
        {"{\"a\":\n\"null\"}", "{\"a\":\n\"null\"}"},
        {R"({"a":"Null"})", R"({"a":"Null"})"},
        {R"({"a":"NULL"})", R"({"a":"NULL"})"},
        {R"({"a":"nullable"})", R"({"a":"nullable"})"},
        {R"({"a":["null"]})", R"({"a":["null"]})"},
        {R"({"a":"x", "null"})", R"({"a":"x", "null"})"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(IntentExtractor::sanitizeNullStrings(in), out) << in.toStdString();
}

TEST(RepairTruncatedJSONTest, ClosesWhatACutLeftOpen)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {R"({"a":"tom)", R"({"a":"tom"})"},
        {"  {\"a\":\"b\",\n", R"({"a":"b"})"},
        {R"({"a":"b",,)", R"({"a":"b",})"},
        {R"({"a":["x","y")", R"({"a":["x","y"]})"},
        {R"({"a":{"b":[{"c":"d)", R"({"a":{"b":[{"c":"d"}]}})"},
        {R"({"a":"}{[)", R"({"a":"}{["})"},
        {R"({"a":"say \"hi)", R"({"a":"say \"hi"})"},
        {R"(]}{"a":[)", R"(]}{"a":[]})"},
        {R"({"a":[}])", R"({"a":[}]})"},
        {R"({"a":)", R"({"a":})"},
        {R"({"a":"b"})", R"({"a":"b"})"},
        {R"({"a":"C:\\")", R"({"a":"C:\\""})"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(IntentExtractor::repairTruncatedJSON(in), out) << in.toStdString();
}
