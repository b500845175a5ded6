/*
 * Turns QJsonValue trees back into JSON text, and reads text back into objects through
 * parseStrictJson. writeValue walks the value recursively, with writeString and writeNumber for
 * scalars. Object members are re-sorted into code point order instead of QJsonObject's own UTF-16
 * order. Escapes are fixed, so the same value always gives the same bytes. The object overload can
 * splice in member texts taken from elsewhere without re-encoding them.
 */
#include "JsonWriter.h"

#include "Errors.h"
#include "JsonParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace veltrano {

namespace {

// Picks one to four bytes by the size of the code point and fills the low bits of each
// continuation byte with six bits; for example U+00E9 gives 0xC3 0xA9.
void appendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Walks UTF-16 units, joining a high and low pair into one code point before escaping, so a
// character above U+FFFF is written as four raw UTF-8 bytes rather than as two escapes.
void writeString(QByteArray &out, QStringView text)
{
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate has no UTF-8 form; its escape is how it was read.
            out += "\\u";
            out += QByteArray::number(uint(c), 16);
            continue;
        }
        switch (c) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'/': out += "\\/"; break;
        case U'\b': out += "\\b"; break;
        case U'\f': out += "\\f"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += QByteArray::number(uint(c), 16).rightJustified(2, '0');
            } else {
                appendUtf8(out, c);
            }
        }
    }
    out += '"';
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    const double number = value.toDouble();
    // JSON has no form for NaN or infinity, so these are written as null.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // Qt keeps an integer read from JSON as a 64-bit integer: written back digit for digit.
    if (const qint64 integer = value.toInteger(0); integer != 0 || number == 0) {
        out += QByteArray::number(integer);
        return;
    }
    out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
}

// UTF-16 units compared so that the order is that of code points: a surrogate (half of a
// character above U+FFFF) sorts after U+E000..U+FFFF.
bool beforeInCodePointOrder(const QString &a, const QString &b)
{
    const auto weight = [](QChar c) {
        const char16_t unit = c.unicode();
        // Moves U+E000..U+FFFF down by 0x800 and surrogates up by 0x2000; for example U+E000
        // weighs 0xD800 and the high surrogate 0xD83D weighs 0xF83D, so it sorts after.
        return unit >= 0xD800 ? char16_t(unit >= 0xE000 ? unit - 0x800 : unit + 0x2000) : unit;
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](QChar x, QChar y) { return weight(x) < weight(y); });
}

// QJsonObject orders its keys by UTF-16 unit, which puts a character above U+FFFF before
// U+E000..U+FFFF: the members are taken by iteration and sorted here.
QList<std::pair<QString, QJsonValue>> membersInCodePointOrder(const QJsonObject &object)
{
    QList<std::pair<QString, QJsonValue>> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it)
        members.append({it.key(), it.value()});
    std::stable_sort(members.begin(), members.end(),
                     [](const auto &a, const auto &b) { return beforeInCodePointOrder(a.first, b.first); });
    return members;
}

void newline(QByteArray &out, int depth)
{
    // Two spaces per level; depth 2 gives a line feed and four spaces.
    out += '\n';
    out += QByteArray(depth * 2, ' ');
}

// `verbatim`: members of this object written as the given JSON text instead of their value.
void writeValue(QByteArray &out, const QJsonValue &value, JsonLayout layout, int depth,
                const QHash<QString, QByteArray> &verbatim = {})
{
    const bool indented = layout == JsonLayout::indented;
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; break;
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: writeNumber(out, value); break;
    case QJsonValue::String: writeString(out, value.toString()); break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += '[';
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            if (indented)
                newline(out, depth + 1);
            // Nested values get no `verbatim` map, so only members of the outermost object can be
            // replaced by given text.
            writeValue(out, array.at(i), layout, depth + 1);
        }
        // An empty array stays "[]" on one line, even when indented.
        if (indented && !array.isEmpty())
            newline(out, depth);
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        out += '{';
        bool first = true;
        for (const auto &[key, member] : membersInCodePointOrder(object)) {
            if (!first)
                out += ',';
            first = false;
            if (indented)
                newline(out, depth + 1);
            writeString(out, key);
            out += indented ? ": " : ":";
            // The given text is copied as it stands, without being checked or re-indented, so it
            // must already be valid JSON.
            if (const auto text = verbatim.constFind(key); text != verbatim.constEnd())
                out += *text;
            else
                writeValue(out, member, layout, depth + 1);
        }
        if (indented && !object.isEmpty())
            newline(out, depth);
        out += '}';
        break;
    }
    }
}

} // namespace

QByteArray writeJson(const QJsonValue &value, JsonLayout layout)
{
    QByteArray out;
    writeValue(out, value, layout, 0);
    // Only the indented layout ends with a line feed; compact output stays one line with nothing
    // after it.
    if (layout == JsonLayout::indented)
        out += '\n';
    return out;
}

QByteArray writeJson(const QJsonObject &object, JsonLayout layout, const QHash<QString, QByteArray> &verbatim)
{
    QByteArray out;
    writeValue(out, object, layout, 0, verbatim);
    if (layout == JsonLayout::indented)
        out += '\n';
    return out;
}

QJsonObject parseJsonObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(bytes, &error);
    // The parse error is checked first, because a failed parse also gives a null document that is
    // not an object.
    if (error.error != QJsonParseError::NoError)
        throw SystemError::decoding(QStringLiteral("数据不是有效的 JSON：%1。").arg(error.errorString()));
    if (!document.isObject())
        throw SystemError::decoding(QStringLiteral("数据不是 JSON 对象。"));
    return document.object();
}

} // namespace veltrano
