/*
 * Turns the current row of a SQLite statement into Qt values. A reader maps its field to a value
 * handle, checks the storage type, then converts or throws RowDecodingError; the optional readers
 * give nullopt for NULL instead. Repeated values skip their decoding through two caches, one for
 * short texts and one for the last moment. The const readers fill those caches, so they help only
 * while the same Row object is kept from row to row.
 */
#include "core/storage/sqlite/Row.h"

#include "core/storage/sqlite/DatabaseError.h"

#include <sqlite3.h>

#include <cstring>

namespace kestrin::sqlite {

// The names and the column map are held by reference, so both must outlive the row.
Row::Row(sqlite3_stmt* statement, const QStringList& names, const std::vector<int>& columnOfField,
         qsizetype expectedRows)
    : m_statement(statement)
    , m_names(names)
    , m_columnOfField(columnOfField)
    , m_expectedRows(expectedRows)
{
}

// A connection serves one thread at a time, so reading the statement's own
// values through their handles is safe.
sqlite3_value* Row::valueOf(int field) const
{
    const int column = m_columnOfField[size_t(field)];
    return column < 0 ? nullptr : sqlite3_column_value(m_statement, column);
}

namespace {

int typeOfValue(sqlite3_value* value)
{
    // A column absent from the result counts as NULL, so the optional readers treat both alike.
    return value ? sqlite3_value_type(value) : SQLITE_NULL;
}

} // namespace

bool Row::isNull(int field) const
{
    return typeOfValue(valueOf(field)) == SQLITE_NULL;
}

void Row::missing(int field) const
{
    throw RowDecodingError(QStringLiteral("column %1 is NULL or missing").arg(m_names[field]));
}

RowDecodingError Row::invalidValue(int field, const QString& raw) const
{
    return RowDecodingError(QStringLiteral("column %1 holds the unexpected value \"%2\"").arg(m_names[field], raw));
}

QByteArrayView Row::utf8(int field, sqlite3_value* value) const
{
    // The type is taken before any conversion, because SQLite leaves it undefined afterwards.
    // Numbers pass and are read as their text, so an integer 42 gives "42".
    const int type = typeOfValue(value);
    if (type == SQLITE_NULL)
        missing(field);
    if (type == SQLITE_BLOB)
        throw RowDecodingError(QStringLiteral("column %1 holds a blob, not text").arg(m_names[field]));
    // Text first, then its length: the order in which SQLite converts once.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return QByteArrayView(bytes, sqlite3_value_bytes(value));
}

// The caller must have checked that raw fits kShortTextBytes, since its bytes are copied into two
// words. A hit returns the stored string; a miss decodes the text and stores it while the table
// has room.
QString Row::shortText(int field, QByteArrayView raw) const
{
    constexpr size_t kMaximumSlots = 4096;
    if (m_shortTexts.empty())
        m_shortTexts.resize(m_columnOfField.size());
    auto& table = m_shortTexts[size_t(field)];
    if (!table)
        table = std::make_unique<TextTable>();
    if (table->off)
        return QString::fromUtf8(raw);
    ++table->lookups;
    quint64 words[2] = {0, 0};
    if (!raw.isEmpty())
        std::memcpy(words, raw.data(), size_t(raw.size()));
    // The size is hashed and compared too, since zero padding alone would make "a" equal to "a"
    // followed by a NUL byte.
    const quint64 mixed = (words[0] ^ (words[1] * 0x9E3779B97F4A7C15ull) ^ quint64(raw.size())) * 0xFF51AFD7ED558CCDull;
    const auto find = [&](std::vector<TextSlot>& entries, quint64 hash) -> TextSlot& {
        // The mask works because the entry count is a power of two: 64, then doubled. Probing ends
        // because at least half the slots stay empty.
        const size_t mask = entries.size() - 1;
        for (size_t i = size_t(hash >> 32) & mask;; i = (i + 1) & mask) {
            TextSlot& slot = entries[i];
            if (slot.size < 0 || (slot.size == raw.size() && slot.bytes[0] == words[0] && slot.bytes[1] == words[1]))
                return slot;
        }
    };
    TextSlot* slot = &find(table->entries, mixed);
    if (slot->size >= 0)
        return slot->text;
    // Tested on misses only. At lookup 256, 193 or more stored texts (193 * 4 > 768) turn sharing
    // off for this field for good; strings already handed out stay valid.
    if (table->lookups >= 256 && table->used * 4 > table->lookups * 3) {
        table->off = true;
        table->entries = {};
        return QString::fromUtf8(raw);
    }
    // With 64 entries, the 33rd distinct text triggers growth. At 4096 entries and 2048 texts
    // nothing more is added, but stored texts are still found.
    if (table->used * 2 >= table->entries.size()) {
        if (table->entries.size() >= kMaximumSlots)
            return QString::fromUtf8(raw);
        std::vector<TextSlot> grown(table->entries.size() * 2);
        const size_t mask = grown.size() - 1;
        for (TextSlot& old : table->entries) {
            if (old.size < 0)
                continue;
            // Must stay the same formula as `mixed`, or find() would miss the entries moved here.
            const quint64 oldMixed = (old.bytes[0] ^ (old.bytes[1] * 0x9E3779B97F4A7C15ull) ^ quint64(old.size))
                * 0xFF51AFD7ED558CCDull;
            size_t i = size_t(oldMixed >> 32) & mask;
            while (grown[i].size >= 0)
                i = (i + 1) & mask;
            grown[i] = std::move(old);
        }
        table->entries = std::move(grown);
        // The earlier slot pointed into the replaced vector, so it is looked up again.
        slot = &find(table->entries, mixed);
    }
    slot->text = QString::fromUtf8(raw);
    slot->bytes[0] = words[0];
    slot->bytes[1] = words[1];
    slot->size = raw.size();
    ++table->used;
    return slot->text;
}

QString Row::text(int field) const
{
    return QString::fromUtf8(utf8(field));
}

std::optional<QString> Row::optionalText(int field) const
{
    sqlite3_value* value = valueOf(field);
    if (typeOfValue(value) == SQLITE_NULL)
        return std::nullopt;
    return QString::fromUtf8(utf8(field, value));
}

QString Row::sharedText(int field) const
{
    const QByteArrayView raw = utf8(field);
    if (raw.size() <= kShortTextBytes)
        return shortText(field, raw);
    return QString::fromUtf8(raw);
}

std::optional<QString> Row::optionalSharedText(int field) const
{
    // The handle is passed on to utf8(), so the column is looked up once.
    sqlite3_value* value = valueOf(field);
    if (typeOfValue(value) == SQLITE_NULL)
        return std::nullopt;
    const QByteArrayView raw = utf8(field, value);
    if (raw.size() <= kShortTextBytes)
        return shortText(field, raw);
    return QString::fromUtf8(raw);
}

double Row::real(int field) const
{
    sqlite3_value* value = valueOf(field);
    const int type = typeOfValue(value);
    if (type == SQLITE_NULL)
        missing(field);
    // Integers are widened to double, but text such as "3.5" is refused. A blob fails inside
    // text() with that method's own error.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        throw invalidValue(field, text(field));
    return sqlite3_value_double(value);
}

std::optional<double> Row::optionalReal(int field) const
{
    if (isNull(field))
        return std::nullopt;
    return real(field);
}

QDateTime Row::moment(int field) const
{
    // Read from SQLite's own bytes: no text copy per moment.
    const QByteArrayView raw = utf8(field);
    const qsizetype size = raw.size();
    // The cache ignores the field, so two columns of one row can share a moment. Its initial size
    // of -1 matches no text.
    if (m_lastMoment.size == size && std::memcmp(m_lastMoment.bytes, raw.data(), size_t(size)) == 0)
        return m_lastMoment.value;
    if (const auto value = parseMoment(raw)) {
        // Texts over 32 bytes are parsed every time; a failed parse leaves the cached moment as it
        // was.
        if (size_t(size) <= sizeof m_lastMoment.bytes) {
            std::memcpy(m_lastMoment.bytes, raw.data(), size_t(size));
            m_lastMoment.size = size;
            m_lastMoment.value = *value;
        }
        return *value;
    }
    throw invalidValue(field, QString::fromUtf8(raw));
}

std::optional<QDateTime> Row::optionalMoment(int field) const
{
    if (isNull(field))
        return std::nullopt;
    return moment(field);
}

} // namespace kestrin::sqlite
