/*
 * Runs tables of model replies through the static text functions of IntentExtractor and through
 * readAnswer, and compares the results with hand-written values or with a second implementation.
 * parseJSON is tested as a whole, from raw reply to LLMOutput or exception, while
 * sanitizeNullStrings and repairTruncatedJSON are also tested alone on their exact output text.
 * readAnswer is held against LLMOutput::decode, which serves as the reference: both get the same
 * text and may not contradict each other. The tests share no state, and no model or runtime is
 * needed.
 */
#include "core/intent/AnswerReader.h"
#include "core/intent/IntentExtractor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Sets just these two fields and leaves the rest of LLMOutput at its defaults, so expected values
// that need a date, time, attendee or items add them afterwards.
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

    // The matching reply already contains a closing brace, after entry A. Taking the text from the
    // first opening to the last closing brace would lose entry B, so the two expected entries show
    // that the repair works on the text up to its real end.
    LLMOutput twoItems = answer(QStringLiteral("event"), std::nullopt);
    twoItems.items = std::vector<LLMOutput>{answer(QStringLiteral("todo"), QStringLiteral("A")),
                                            answer(QStringLiteral("todo"), QStringLiteral("B"))};

    // Three levels, A holding B holding C. The reply stops inside C's title, so the repair has to
    // add a quote and then }]}]} in that order.
    LLMOutput nested = answer(std::nullopt, QStringLiteral("A"));
    nested.items = std::vector<LLMOutput>{answer(std::nullopt, QStringLiteral("B"))};
    nested.items->front().items = std::vector<LLMOutput>{answer(std::nullopt, QStringLiteral("C"))};

    // dateRaw and timeRaw stay unset here: a quoted null after a colon, with no or one space
    // between, becomes a real null, which decodes as absent. keptNulls covers the near misses: a
    // capital N, two blanks after the colon, and the longer word nullish.
    LLMOutput nulls = answer(QStringLiteral("todo"), QStringLiteral("x"));
    LLMOutput keptNulls = nulls;
    keptNulls.dateRaw = QStringLiteral("Null");
    keptNulls.timeRaw = QStringLiteral("null");
    keptNulls.attendee = QStringLiteral("nullish");

    LLMOutput backslash = answer(std::nullopt, QStringLiteral("C:\\"));

    // Rows that end in std::nullopt are replies with no acceptable reading. Two objects in a row
    // fail because the text from the first { to the last } covers both, and two values side by
    // side are not one JSON document. The row ending in "then {" succeeds because its last } still
    // belongs to the object.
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
            // An exception is caught inside the loop, so the remaining rows still run, and it
            // becomes a failure that carries its description.
            try {
                EXPECT_EQ(IntentExtractor::parseJSON(c.reply).encode(), c.expected->encode());
            } catch (const kestrin::KestrinError& e) {
                ADD_FAILURE() << "threw: " << e.description().toStdString();
            }
        } else {
            try {
                // The value is named so that a reply which decodes against expectation can be
                // shown in the failure. The catch takes IntentExtractorError alone, so a decoder
                // exception leaking out of parseJSON fails the test too.
                const LLMOutput unexpected = IntentExtractor::parseJSON(c.reply);
                ADD_FAILURE() << "decoded: " << unexpected.encode().toStdString();
            } catch (const IntentExtractorError& e) {
                EXPECT_EQ(e.kind(), IntentExtractorError::Case::invalidJSON);
                // The error has to carry the reply as it came in, before cleaning or repair
                // changed it.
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
    // The limit counts characters as a reader sees them, not UTF-16 units. 500 faces are 1000
    // units, so a cut at 500 units would show just 250 of them. The e with a combining accent is
    // also two units but one character: of 501 pairs 500 remain, and no accent is separated from
    // its letter. The short row shows that blanks and the line break are not trimmed.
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
    // The later rows place candidates side by side. In : "null""null":"null" the first follows a
    // colon and a space and loses its quotes, the second follows a quote and keeps them, and the
    // third follows a colon directly and loses them. The spacing after the colon stays as it was.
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
        {R"(: "null""null":"null")", R"(: null"null":null)"},
        {R"(::"null"null": "null")", R"(::nullnull": null)"},
        {R"("null":"null")", R"("null":null)"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(IntentExtractor::sanitizeNullStrings(in), out) << in.toStdString();
        // The same as the two literal replace-alls, in their order.
        QString twoPasses = in;
        // replace() changes twoPasses in place, so the second call works on the result of the
        // first. This ties the function to a plain definition as well as to the table, so a slip
        // in the expected column shows up as a disagreement between the two checks.
        twoPasses.replace(QStringLiteral(": \"null\""), QStringLiteral(": null"));
        twoPasses.replace(QStringLiteral(":\"null\""), QStringLiteral(":null"));
        EXPECT_EQ(IntentExtractor::sanitizeNullStrings(in), twoPasses) << in.toStdString();
    }
}

TEST(RepairTruncatedJSONTest, ClosesWhatACutLeftOpen)
{
    // The repair trims outer whitespace, drops one trailing comma, closes an open string and then
    // closes open brackets from the innermost outwards: {"a":{"b":[{"c":"d gets " and then }]}}.
    // Brackets inside strings do not count, and a closer that does not match the innermost open
    // bracket is passed over: in {"a":[}] the } is ignored, ] closes [, and the outer { still gets
    // its }. The result need not be valid JSON, as {"a":} shows; rejecting it is left to the
    // decoder.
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

namespace {

std::optional<LLMOutput> fullDecode(const QString& json)
{
    try {
        // The decoder takes UTF-8 bytes, while readAnswer takes the QString itself. A rejected
        // text becomes nullopt; an exception of another type is not caught and fails the running
        // test.
        return LLMOutput::decode(json.toUtf8());
    } catch (const LLMOutput::DecodingError&) {
        return std::nullopt;
    }
}

// Holds the outcomes of readAnswer against the decoder. Cut short: there must be no answer, and
// the decoder must reject the text too. No answer but not cut short: the reader declined, which
// says nothing about the text, so nothing more is checked. An answer: the decoder must accept the
// text and give an equal value.
void expectAgreement(const QString& json)
{
    // Starts as true, so a reader that answers without writing the flag fails the first check
    // below.
    bool cutShort = true;
    const auto direct = kestrin::intent::readAnswer(json, &cutShort);
    if (cutShort) {
        EXPECT_FALSE(direct);
        EXPECT_FALSE(fullDecode(json)) << "decodes, though read as cut short: " << json.toStdString();
        return;
    }
    if (!direct)
        return;
    const auto decoded = fullDecode(json);
    // Leaves this helper, not the calling test, and guards the dereference of decoded that
    // follows.
    ASSERT_TRUE(decoded) << "read an answer the decoder rejects: " << json.toStdString();
    EXPECT_EQ(*direct, *decoded) << json.toStdString();
}

} // namespace

// The direct reader is a shortcut: whatever it reads must be exactly what the
// decoder makes of the same text, and plain answers must take the shortcut.
TEST(AnswerReaderTest, AgreesWithTheDecoderWheneverItAnswers)
{
    struct Case {
        QString json;
        bool direct; // the reader must answer (common, plain answers)
    };
    // Valid JSON with 40 nested arrays, properly closed. The reader may give up on such depth, but
    // if it answers, the answer must still match the decoder.
    const QString deep = QStringLiteral(R"({"title":"x","n":)") + QString(40, u'[') + QString(40, u']') + u'}';
    // false does not demand that the reader decline; it lifts the demand to answer, and
    // expectAgreement still applies. Some of these rows are valid JSON, such as 1e5, a repeated
    // key, or a number of 20 digits beyond the signed 64-bit range. Others are malformed, such as
    // 01 or 1. with no digit after the point.
    const std::vector<Case> cases = {
        {R"({"type":"todo","title":"Buy milk"})", true},
        {" { \"type\" : \"todo\" ,\n\t\"title\" : \"x\" } \r\n", true},
        {R"({"title":"a\"b\\c\/d\n\t\b\f\r\u00e9\u20AC"})", true},
        {QStringLiteral("{\"title\":\"Caf\u00e9 \U0001F600\"}"), true},
        {R"({"title":"x","n":-12.5,"z":0,"b":true,"f":false,"u":null,"o":{"a":[1,2,{"b":"c"}],"e":{}},"a":[]})", true},
        {R"({"title":null,"type":"todo","date_raw":null})", true},
        {R"({"items":[]})", true},
        {R"({"items":null,"title":"x"})", true},
        {R"({"type":"event","items":[{"title":"A","items":[{"title":"B"}]},{"title":"C","extra":[null]}]})", true},
        {R"({"ty\u0070e":"todo"})", true},
        {R"({})", true},
        {R"({"title":"a","title":"b"})", false},
        {R"({"title":1,"title":"b"})", false},
        {R"({"items":[],"items":null})", false},
        {R"({"n":1e5,"title":"x"})", false},
        {R"({"n":12345678901234567890,"title":"x"})", false},
        {R"({"title":"\ud83d\ude00"})", false},
        {R"({"title":"\ud83d"})", false},
        {R"({"title":"a\u0000b"})", false},
        {"{\"title\":\"a\tb\"}", false},
        {QStringLiteral("{\"title\":\"a") + QChar(0xD800) + QStringLiteral("b\"}"), false},
        {R"({"title":"x",})", false},
        {R"({"title":"x"} x)", false},
        {R"({"title":"x"}{"title":"y"})", false},
        {R"({"title" "x"})", false},
        {R"({'title':"x"})", false},
        {R"({title:"x"})", false},
        {R"({"n":01,"title":"x"})", false},
        {R"({"n":1.,"title":"x"})", false},
        {R"({"n":-,"title":"x"})", false},
        {R"({"n":tru,"title":"x"})", false},
        {R"({"title":3})", false},
        {R"({"title":["a"]})", false},
        {R"({"items":{}})", false},
        {R"({"items":[1]})", false},
        {R"({"items":[{"title":2}]})", false},
        {R"({"items":[{"title":"a"},]})", false},
        {R"({"title":"x\q"})", false},
        {R"({"title":"x\u12G4"})", false},
        {R"(["a"])", false},
        {R"({"title":"x")", false},
        {"", false},
        {"{", false},
        {deep, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        if (c.direct) {
            EXPECT_TRUE(kestrin::intent::readAnswer(c.json));
        }
        expectAgreement(c.json);
    }
}

TEST(AnswerReaderTest, TellsATextCutShortFromOneItCannotRead)
{
    const std::vector<std::pair<QString, bool>> cases = {
        {R"({"title":"x")", true},
        {R"({"title":"x)", true},
        {R"({"items":[{"title":"x"})", true},
        {R"({"title":"x","n":12)", true},
        {R"({"title":"x\\)", true},
        {R"({"title":"x"})", false},
        {R"({"title":"x",})", false},
        {R"({"title":"x\u00)", false},
        {R"({"n":1e5)", false},
        {"{\"title\":\"a\tb", false},
        {R"(not json)", false},
    };
    for (const auto& [json, expected] : cases) {
        // Starts as the opposite of the expected value, so a flag left unwritten fails the row.
        bool cutShort = !expected;
        kestrin::intent::readAnswer(json, &cutShort);
        EXPECT_EQ(cutShort, expected) << json.toStdString();
    }
}

TEST(AnswerReaderTest, AgreesWithTheDecoderOnEveryCutOfAReply)
{
    // Together the replies hold escaped quotes, an escaped backslash, both spacings of a quoted
    // null, nested entries, a decimal number and a mixed array, so the cuts fall inside each of
    // these.
    const std::vector<QString> replies = {
        R"({"type":"event","title":"Lunch with \"Sam\"","date_raw":"Friday","time_raw":"12:30","attendee":"Sam"})",
        R"({"type":"todo","items":[{"type":"todo","title":"Buy milk","date_raw":"null"},{"type":"reminder","title":"Call\\ mom","time_raw": "null"}],"confidence":0.9,"tags":["a",true]})",
    };
    for (const auto& reply : replies) {
        // Runs from the single character { up to the complete reply, since left(size) is the whole
        // text.
        for (qsizetype cut = 1; cut <= reply.size(); ++cut) {
            expectAgreement(reply.left(cut));
            // The same cut is tried again in closed form, where the reader has more chances to
            // answer: {"type":"ev becomes {"type":"ev"}.
            expectAgreement(IntentExtractor::sanitizeNullStrings(IntentExtractor::repairTruncatedJSON(reply.left(cut))));
        }
    }
}
