#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrin::engine {

class Json;

// Byte-level BPE as tokenizer.json describes it: a vocabulary of byte strings
// (written with the GPT-2 byte-to-character mapping), ranked merges, the
// Llama 3 pre-tokenizer split, and added (special) tokens matched verbatim.
class Tokenizer {
public:
    static Tokenizer fromFile(const std::string& path);
    static Tokenizer fromJson(const Json& json, const std::string& where);

    // Token ids of `text`. With parseSpecial, added tokens written in the text
    // ("<|eot_id|>") become their ids; otherwise they are ordinary text.
    std::vector<int> encode(std::string_view text, bool parseSpecial = true) const;
    // The bytes the ids stand for, concatenated; a multi-byte character split
    // over several tokens is whole again once all its tokens are decoded.
    std::string decode(const std::vector<int>& ids, bool skipSpecial = false) const;
    // The bytes of one token (its content for an added token).
    const std::string& tokenBytes(int id) const;

    // The id of a token written as in tokenizer.json (added tokens included).
    std::optional<int> tokenId(std::string_view token) const;
    bool isSpecial(int id) const { return id >= 0 && size_t(id) < m_special.size() && m_special[id]; }
    int size() const { return int(m_idToBytes.size()); }

    // The Llama 3 pre-tokenizer split of a piece of text.
    static std::vector<std::string_view> splitWords(std::string_view text);

private:
    void encodeWord(std::string_view word, std::vector<int>& out) const;
    void encodeText(std::string_view text, std::vector<int>& out) const;

    struct Added {
        std::string content;
        int id;
        bool special;
    };
    std::unordered_map<std::string, int> m_bytesToId;   // ordinary tokens by their bytes
    std::unordered_map<std::string, int> m_tokenToId;   // every token by its written form
    std::vector<std::string> m_idToBytes;
    std::vector<bool> m_special;
    std::array<int, 256> m_byteToken{};
    struct Merge {
        int rank;
        int result;
    };
    std::unordered_map<uint64_t, Merge> m_merges;
    std::vector<Added> m_added; // longest first
    bool m_ignoreMerges = false;
};

} // namespace kestrin::engine
