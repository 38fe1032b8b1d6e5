#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::engine {

// A small JSON document model: enough for config.json, tokenizer.json,
// safetensors headers and index files. Parsing errors throw EngineError.
class Json {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Json() = default;
    static Json parse(std::string_view text, const std::string& what = "JSON text");
    static Json parseFile(const std::string& path);

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isNumber() const { return m_type == Type::Number; }
    bool isString() const { return m_type == Type::String; }
    bool isArray() const { return m_type == Type::Array; }
    bool isObject() const { return m_type == Type::Object; }
    bool isBool() const { return m_type == Type::Bool; }

    double number() const;
    int64_t integer() const;
    bool boolean() const;
    const std::string& string() const;
    const std::vector<Json>& array() const;
    // Object members in document order.
    const std::vector<std::pair<std::string, Json>>& members() const;

    // Object lookup; nullptr when absent or when this is not an object.
    const Json* find(std::string_view key) const;
    // Object lookup that throws a readable error naming `what` when absent.
    const Json& at(std::string_view key, const std::string& what) const;

    double numberOr(std::string_view key, double fallback) const;
    int64_t integerOr(std::string_view key, int64_t fallback) const;
    bool boolOr(std::string_view key, bool fallback) const;
    std::string stringOr(std::string_view key, const std::string& fallback) const;

    // Serialization of a string as a JSON literal (quotes and escapes).
    static std::string quote(std::string_view text);

private:
    friend class JsonParser;
    Type m_type = Type::Null;
    bool m_bool = false;
    double m_number = 0;
    std::string m_string;
    std::vector<Json> m_array;
    std::vector<std::pair<std::string, Json>> m_members;
    mutable std::shared_ptr<std::map<std::string, size_t, std::less<>>> m_index; // built on demand for large objects
};

} // namespace kestrin::engine
