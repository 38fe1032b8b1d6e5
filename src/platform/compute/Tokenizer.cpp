/*
 * Loads a byte-level BPE tokenizer from JSON and converts text to token ids and back. Loading
 * checks the ids, builds id-indexed tables and hash lookups, and turns the merge list into a map
 * from a pair of ids to its rank and result. Encoding cuts out added tokens first, splits the
 * plain text between them into words, and merges each word by itself starting from single-byte
 * tokens. Decoding just concatenates the stored bytes of each id. The encode and decode methods
 * are const and read only what loading filled in.
 */
#include "platform/compute/Tokenizer.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Json.h"
#include "platform/compute/Unicode.h"

#include <algorithm>
#include <climits>

namespace kestrin::engine {
namespace {

// GPT-2's reversible mapping of the 256 byte values onto printable characters.
struct ByteMap {
    std::array<char32_t, 256> toChar{};
    // Indexed by code point. The highest character assigned below is 323, so 512 entries are
    // enough, and the signed 16-bit type holds both 0 to 255 and the -1 marker.
    std::array<int16_t, 512> toByte{}; // -1: not a byte-level character
    ByteMap()
    {
        std::vector<bool> direct(256, false);
        for (int b = '!'; b <= '~'; ++b)
            direct[b] = true;
        for (int b = 0xA1; b <= 0xAC; ++b)
            direct[b] = true;
        for (int b = 0xAE; b <= 0xFF; ++b)
            direct[b] = true;
        // The 68 bytes outside the three ranges above take the characters from 256 up, in byte
        // order. Byte 0 becomes 256 and the space, byte 32, becomes 288 (U+0120), so no raw space
        // or control character appears in a written token.
        int extra = 0;
        toByte.fill(-1);
        for (int b = 0; b < 256; ++b) {
            toChar[b] = direct[b] ? char32_t(b) : char32_t(256 + extra++);
            toByte[toChar[b]] = int16_t(b);
        }
    }
};

// Built on the first call; C++ makes the initialisation of a local static thread-safe.
const ByteMap& byteMap()
{
    static const ByteMap map;
    return map;
}

// The bytes a vocabulary entry stands for; nullopt when it is not written in
// the byte-level alphabet.
std::optional<std::string> tokenToBytes(const std::string& token)
{
    // Every character of the alphabet is below U+0200: one or two UTF-8 bytes.
    const auto& map = byteMap().toByte;
    std::string out;
    out.reserve(token.size());
    const auto* s = reinterpret_cast<const unsigned char*>(token.data());
    const size_t n = token.size();
    for (size_t i = 0; i < n;) {
        char32_t cp;
        if (s[i] < 0x80) {
            cp = s[i++];
        } else if ((s[i] & 0xE0) == 0xC0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            // Joins five bits of the lead byte and six of the next: C4 A0 gives 4 * 64 + 32 = 288,
            // which maps back to the space byte.
            cp = char32_t(s[i] & 0x1F) << 6 | (s[i + 1] & 0x3F);
            i += 2;
        } else {
            return std::nullopt;
        }
        if (cp >= map.size() || map[cp] < 0)
            return std::nullopt;
        out += char(map[cp]);
    }
    return out;
}

uint64_t pairKey(int a, int b)
{
    // Order matters: (a, b) and (b, a) are different pairs. The casts to 32 bits keep the low half
    // from spilling into the high one: (1, 2) gives 0x0000000100000002.
    return (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
}

bool isNewline(char32_t cp)
{
    return cp == '\r' || cp == '\n';
}

char32_t asciiLower(char32_t cp)
{
    return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
}

} // namespace

Tokenizer Tokenizer::fromFile(const std::string& path)
{
    return fromJson(Json::parseFile(path), path);
}

Tokenizer Tokenizer::fromJson(const Json& json, const std::string& where)
{
    Tokenizer t;
    const Json& model = json.at("model", where);
    const std::string type = model.stringOr("type", "BPE");
    if (type != "BPE")
        throw EngineError(where + ": tokenizer model \"" + type + "\" is not supported (BPE only)");
    t.m_ignoreMerges = model.boolOr("ignore_merges", false);
    const Json& vocab = model.at("vocab", where + " model");
    // Ids are checked as read, before they become ints that size the tables.
    constexpr int64_t kMaxId = 10'000'000;
    auto idOf = [&](const Json& value) {
        const int64_t id = value.integer();
        if (id < 0 || id > kMaxId)
            throw EngineError(where + ": the token id " + std::to_string(id) + " is outside 0 to " + std::to_string(kMaxId));
        return int(id);
    };
    // The largest id over both lists must be known before the tables are allocated, since they are
    // indexed by id. Gaps are allowed: ids 0, 1 and 5 give six entries, with 2 to 4 left as empty
    // strings.
    int maxId = -1;
    for (const auto& [token, id] : vocab.members())
        maxId = std::max(maxId, idOf(id));
    std::vector<Added> added;
    if (const Json* list = json.find("added_tokens"); list && list->isArray())
        for (const Json& a : list->array()) {
            Added entry{a.at("content", where + " added token").string(), idOf(a.at("id", where + " added token")),
                        a.boolOr("special", true)};
            if (entry.content.empty())
                throw EngineError(where + ": malformed added token");
            maxId = std::max(maxId, entry.id);
            added.push_back(std::move(entry));
        }
    if (maxId < 0)
        throw EngineError(where + ": the vocabulary is empty or malformed");
    t.m_idToBytes.assign(size_t(maxId) + 1, std::string());
    t.m_special.assign(size_t(maxId) + 1, false);
    // -1 marks a byte without a token of its own; encodeWord throws when it meets one.
    t.m_byteToken.fill(-1);
    t.m_tokenToId.reserve(vocab.members().size() + added.size());
    t.m_bytesToId.reserve(vocab.members().size());
    for (const auto& [token, idValue] : vocab.members()) {
        const int id = idOf(idValue);
        t.m_tokenToId[token] = id;
        if (auto bytes = tokenToBytes(token)) {
            t.m_idToBytes[id] = *bytes;
            t.m_bytesToId[*bytes] = id;
            if (bytes->size() == 1)
                t.m_byteToken[uint8_t((*bytes)[0])] = id;
        } else {
            // Not in the byte-level alphabet, so the text is kept as written for decoding. It gets
            // no entry in m_bytesToId, and encodeWord's whole-word lookup cannot return it.
            t.m_idToBytes[id] = token;
        }
    }
    // Runs after the vocabulary so that an added token listed there too is overwritten with its
    // verbatim content. Erasing it from m_bytesToId keeps the whole-word lookup from producing its
    // id out of ordinary text.
    for (const auto& a : added) {
        t.m_idToBytes[a.id] = a.content;
        t.m_special[a.id] = a.special;
        t.m_tokenToId[a.content] = a.id;
        t.m_bytesToId.erase(a.content);
    }
    t.m_added = added;
    // encode takes the first match, so longer contents must come before their own prefixes.
    std::stable_sort(t.m_added.begin(), t.m_added.end(), [](const Added& a, const Added& b) { return a.content.size() > b.content.size(); });

    const Json& merges = model.at("merges", where + " model");
    t.m_merges.reserve(merges.array().size());
    int rank = 0;
    std::string joined;
    for (const Json& m : merges.array()) {
        std::string left, right;
        if (m.isString()) {
            const std::string& s = m.string();
            // The search starts at index 1, so the left part has at least one byte. A space inside
            // a token is written as U+0120, which leaves the raw space free as the separator.
            const size_t space = s.find(' ', 1);
            if (space == std::string::npos)
                throw EngineError(where + ": malformed merge \"" + s + "\"");
            left = s.substr(0, space);
            right = s.substr(space + 1);
        } else if (m.isArray() && m.array().size() == 2) {
            left = m.array()[0].string();
            right = m.array()[1].string();
        } else {
            throw EngineError(where + ": malformed merge");
        }
        auto a = t.m_tokenToId.find(left);
        auto b = t.m_tokenToId.find(right);
        joined.assign(left).append(right);
        auto merged = t.m_tokenToId.find(joined);
        if (a == t.m_tokenToId.end() || b == t.m_tokenToId.end() || merged == t.m_tokenToId.end())
            throw EngineError(where + ": merge \"" + left + " " + right + "\" uses a token outside the vocabulary");
        // The position in the list is the rank, and a lower rank merges earlier. If a pair is
        // repeated, emplace keeps its first entry.
        t.m_merges.emplace(pairKey(a->second, b->second), Merge{rank++, merged->second});
    }
    return t;
}

// The returned views point into `text`, which must outlive them.
std::vector<std::string_view> Tokenizer::splitWords(std::string_view text)
{
    using namespace unicode;
    const std::vector<Char> cs = decodeUtf8(text);
    const size_t n = cs.size();
    // These tests are false past the end, so the lookahead below can ask about i + 1 without a
    // bounds check.
    auto L = [&](size_t i) { return i < n && isLetter(cs[i].cp); };
    auto N = [&](size_t i) { return i < n && isNumber(cs[i].cp); };
    auto W = [&](size_t i) { return i < n && isWhitespace(cs[i].cp); };
    auto other = [&](size_t i) { return i < n && !isWhitespace(cs[i].cp) && !isLetter(cs[i].cp) && !isNumber(cs[i].cp); };

    // The first alternative of
    // (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
    // that matches at i, with the regex's own backtracking worked out.
    auto matchAt = [&](size_t i) -> size_t {
        const char32_t cp = cs[i].cp;
        // A contraction wins over the alternatives below even when more letters follow: "'story"
        // splits into "'s" and "tory".
        if (cp == '\'' && i + 1 < n) {
            const char32_t c1 = asciiLower(cs[i + 1].cp);
            if (c1 == 's' || c1 == 't' || c1 == 'm' || c1 == 'd')
                return i + 2;
            if (i + 2 < n) {
                const char32_t c2 = asciiLower(cs[i + 2].cp);
                if ((c1 == 'r' && c2 == 'e') || (c1 == 'v' && c2 == 'e') || (c1 == 'l' && c2 == 'l'))
                    return i + 3;
            }
        }
        // One leading character that is not a letter, number or newline joins the word after it,
        // so "a b" splits into "a" and " b".
        if (!L(i) && !N(i) && !isNewline(cp) && L(i + 1)) {
            size_t j = i + 1;
            while (L(j))
                ++j;
            return j;
        }
        if (L(i)) {
            size_t j = i;
            while (L(j))
                ++j;
            return j;
        }
        if (N(i)) {
            size_t j = i;
            // Long numbers are cut from the left: "12345" becomes "123" and "45".
            while (N(j) && j - i < 3)
                ++j;
            return j;
        }
        {
            size_t j = i;
            // Only a literal space may lead a punctuation run; a tab stays with the whitespace
            // case below.
            if (cp == ' ' && other(i + 1))
                j = i + 1;
            if (other(j)) {
                while (other(j))
                    ++j;
                while (j < n && isNewline(cs[j].cp))
                    ++j;
                return j;
            }
        }
        if (W(i)) {
            size_t j = i;
            while (W(j))
                ++j;
            // Backtracks to the last newline of the run. For two spaces, a newline, two spaces and
            // "x", the first piece ends after the newline.
            for (size_t k = j; k > i; --k)
                if (isNewline(cs[k - 1].cp))
                    return k;
            if (j == n)
                return j;
            // The last whitespace character is left for the next match, where a space can lead a
            // word: three spaces and "x" give two spaces, then " x". A lone space before a digit
            // falls through and is a piece by itself.
            if (j - 1 > i)
                return j - 1;
            return j;
        }
        return i + 1;
    };

    std::vector<std::string_view> pieces;
    size_t i = 0;
    while (i < n) {
        const size_t end = matchAt(i);
        const size_t from = cs[i].offset;
        const size_t to = end < n ? cs[end].offset : text.size();
        pieces.push_back(text.substr(from, to - from));
        i = end;
    }
    return pieces;
}

void Tokenizer::encodeWord(std::string_view word, std::vector<int>& out) const
{
    // With ignore_merges, a word that is itself a vocabulary entry becomes that token directly;
    // other words still go through the merges.
    if (m_ignoreMerges) {
        auto it = m_bytesToId.find(std::string(word));
        if (it != m_bytesToId.end()) {
            out.push_back(it->second);
            return;
        }
    }
    std::vector<int> symbols;
    symbols.reserve(word.size());
    for (const char c : word) {
        const int id = m_byteToken[uint8_t(c)];
        if (id < 0)
            throw EngineError("the tokenizer has no token for byte " + std::to_string(int(uint8_t(c))));
        symbols.push_back(id);
    }
    // Each round applies the lowest-ranked pair, the leftmost on a tie because the comparison is
    // strict. With (b, c) at rank 0 and (a, b) at rank 1, "abc" first becomes a, bc, and then
    // merges further only if (a, bc) is listed. A round removes one symbol, so the loop ends, but
    // rescanning makes the cost quadratic in the word's length.
    while (symbols.size() > 1) {
        int bestRank = INT_MAX;
        size_t bestAt = 0;
        int bestResult = -1;
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            auto it = m_merges.find(pairKey(symbols[i], symbols[i + 1]));
            if (it != m_merges.end() && it->second.rank < bestRank) {
                bestRank = it->second.rank;
                bestAt = i;
                bestResult = it->second.result;
            }
        }
        if (bestResult < 0)
            break;
        symbols[bestAt] = bestResult;
        symbols.erase(symbols.begin() + long(bestAt) + 1);
    }
    out.insert(out.end(), symbols.begin(), symbols.end());
}

void Tokenizer::encodeText(std::string_view text, std::vector<int>& out) const
{
    // Words are encoded separately, so a merge never crosses a word boundary.
    for (const std::string_view word : splitWords(text))
        encodeWord(word, out);
}

std::vector<int> Tokenizer::encode(std::string_view text, bool parseSpecial) const
{
    std::vector<int> out;
    if (!parseSpecial || m_added.empty()) {
        encodeText(text, out);
        return out;
    }
    // Start of the plain text not yet encoded. It is flushed before a matched token's id is
    // pushed, which keeps the ids in text order.
    size_t plainStart = 0;
    size_t i = 0;
    while (i < text.size()) {
        const Added* match = nullptr;
        // Added tokens match at any byte position, even inside a word, and whether or not they are
        // flagged special. Their contents are never empty, as fromJson rejects that, so a match
        // always moves i forward.
        for (const Added& a : m_added)
            if (text.compare(i, a.content.size(), a.content) == 0) {
                match = &a; // longest first
                break;
            }
        if (!match) {
            ++i;
            continue;
        }
        encodeText(text.substr(plainStart, i - plainStart), out);
        out.push_back(match->id);
        i += match->content.size();
        plainStart = i;
    }
    encodeText(text.substr(plainStart), out);
    return out;
}

const std::string& Tokenizer::tokenBytes(int id) const
{
    static const std::string empty;
    // An id out of range yields the shared empty string, so decode passes over unknown ids without
    // an error. Otherwise the reference points into this tokenizer's table.
    return id >= 0 && size_t(id) < m_idToBytes.size() ? m_idToBytes[id] : empty;
}

std::string Tokenizer::decode(const std::vector<int>& ids, bool skipSpecial) const
{
    std::string out;
    for (const int id : ids) {
        if (skipSpecial && isSpecial(id))
            continue;
        out += tokenBytes(id);
    }
    return out;
}

std::optional<int> Tokenizer::tokenId(std::string_view token) const
{
    // The lookup uses the written form, not the bytes: an ordinary token that starts with a space
    // must be asked for with U+0120 in its place.
    auto it = m_tokenToId.find(std::string(token));
    if (it == m_tokenToId.end())
        return std::nullopt;
    return it->second;
}

} // namespace kestrin::engine
