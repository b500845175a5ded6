#include "JsonParser.h"

#include "Errors.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <optional>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace veltrano {

namespace {

// Iterative: no recursion, so no nesting can exhaust the stack. Numbers come as their text.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseNumbersAsStringsFlag;

// A member of the top-level object: its key, and where its value lies (between the end of the key
// and `end`).
struct MemberSpan {
    QString key;
    qsizetype keyEnd;
    qsizetype end;
};

// The characters of a string token (quotes excluded) that the grammar check has passed: valid
// UTF-8 and valid escapes. A \u escape is one UTF-16 unit, so that a lone surrogate stays one.
QString decodeString(QByteArrayView text)
{
    if (!text.contains('\\'))
        return QString::fromUtf8(text);
    QString out;
    out.reserve(text.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\')
            continue;
        out += QString::fromUtf8(text.sliced(run, i - run));
        const char escaped = text[++i];
        switch (escaped) {
        case 'b': out += QLatin1Char('\b'); break;
        case 'f': out += QLatin1Char('\f'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'u':
            out += QChar(char16_t(QByteArray::fromRawData(text.data() + i + 1, 4).toUShort(nullptr, 16)));
            i += 4;
            break;
        default: out += QLatin1Char(escaped); break; // " \ /
        }
        run = i + 1;
    }
    out += QString::fromUtf8(text.sliced(run));
    return out;
}

// A number as Qt's own reader keeps it: a 64-bit integer when the text or its value is a whole
// number in range, else a double; none beyond a double's range.
std::optional<QJsonValue> numberValue(const char *text, rapidjson::SizeType length)
{
    const QByteArray digits = QByteArray::fromRawData(text, qsizetype(length));
    bool ok = false;
    if (const qlonglong integer = digits.toLongLong(&ok); ok)
        return QJsonValue(qint64(integer));
    const double value = digits.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value >= -kTwoTo63 && value < kTwoTo63 && std::trunc(value) == value)
        return QJsonValue(qint64(value));
    return QJsonValue(value);
}

// Checks the grammar, bounds the depth, builds the values and notes the members of a top-level
// object, all in one pass. The iterative parser reports the start and end of an array or object
// before it takes the bracket, a scalar after it. Strings are decoded from `source` (the text as
// given), which may differ from the text the parser reads only inside escapes.
class Events : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Events> {
public:
    Events(const QByteArray &source, const rapidjson::MemoryStream &stream)
        : m_source(source), m_stream(stream)
    {
    }

    bool StartObject() { return enter(true); }
    bool StartArray() { return enter(false); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }
    bool Key(const char *, rapidjson::SizeType, bool)
    {
        m_open.back().key = stringHere();
        if (inTopObject()) {
            m_keyEnd = here();
            m_key = m_open.back().key;
        }
        return true;
    }
    bool Null() { return scalar(QJsonValue(QJsonValue::Null)); }
    bool Bool(bool value) { return scalar(QJsonValue(value)); }
    bool String(const char *, rapidjson::SizeType, bool) { return scalar(QJsonValue(stringHere())); }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        const std::optional<QJsonValue> value = numberValue(text, length);
        if (!value) {
            m_numberOutOfRange = true;
            return false;
        }
        return scalar(*value);
    }

    bool tooDeep() const { return m_tooDeep; }
    bool numberOutOfRange() const { return m_numberOutOfRange; }
    const QList<MemberSpan> &members() const { return m_members; }
    // The document once the whole text has been read; null when the text is a bare scalar.
    QJsonDocument document() const { return m_document; }

private:
    // An array or object still open, its values so far.
    struct Open {
        bool object = false;
        QJsonArray elements;
        QList<std::pair<QString, QJsonValue>> members;
        QString key;
    };

    qsizetype here() const { return qsizetype(m_stream.Tell()); }
    bool inTopObject() const { return m_open.size() == 1 && m_open.front().object; }

    // The string token that ends here: its opening quote is the first one after the previous
    // token, as only white space and structural characters lie between.
    QString stringHere()
    {
        const qsizetype end = here() - 1;
        const qsizetype start = m_source.indexOf('"', m_tokenEnd);
        m_tokenEnd = here();
        return decodeString(QByteArrayView(m_source).sliced(start + 1, end - start - 1));
    }

    bool enter(bool object)
    {
        m_tokenEnd = here();
        if (m_open.size() >= kMaximumJsonDepth) {
            m_tooDeep = true;
            return false;
        }
        m_open.append(Open{object, {}, {}, {}});
        return true;
    }

    bool leave()
    {
        m_tokenEnd = here();
        Open open = m_open.takeLast();
        if (m_open.isEmpty()) {
            m_document = open.object ? QJsonDocument(objectOf(std::move(open.members)))
                                     : QJsonDocument(std::move(open.elements));
            return true;
        }
        add(open.object ? QJsonValue(objectOf(std::move(open.members)))
                        : QJsonValue(std::move(open.elements)));
        if (inTopObject())
            memberEnded(here() + 1);
        return true;
    }

    bool scalar(QJsonValue value)
    {
        m_tokenEnd = here();
        if (m_open.isEmpty())
            return true; // a bare scalar, which makes no document
        add(std::move(value));
        if (inTopObject())
            memberEnded(here());
        return true;
    }

    // Qt's object keeps its keys in UTF-16 order: sorted once, each is appended. Of equal keys
    // the later counts, as with Qt's own reader.
    static QJsonObject objectOf(QList<std::pair<QString, QJsonValue>> members)
    {
        const auto before = [](const auto &a, const auto &b) { return a.first < b.first; };
        // Files this system wrote are in order already.
        if (!std::is_sorted(members.cbegin(), members.cend(), before))
            std::stable_sort(members.begin(), members.end(), before);
        QJsonObject object;
        for (qsizetype i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members.at(i + 1).first == members.at(i).first)
                continue;
            object.insert(members.at(i).first, members.at(i).second);
        }
        return object;
    }

    // Adds a finished value to the innermost open array or object.
    void add(QJsonValue value)
    {
        Open &open = m_open.back();
        if (open.object)
            open.members.append({open.key, std::move(value)});
        else
            open.elements.append(std::move(value));
    }

    void memberEnded(qsizetype end) { m_members.append({m_key, m_keyEnd, end}); }

    const QByteArray &m_source;
    const rapidjson::MemoryStream &m_stream;
    QList<Open> m_open;
    QJsonDocument m_document;
    bool m_tooDeep = false;
    bool m_numberOutOfRange = false;
    qsizetype m_tokenEnd = 0;
    qsizetype m_keyEnd = 0;
    QString m_key;
    QList<MemberSpan> m_members;
};

struct Verdict {
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
    qsizetype offset = 0;
    bool tooDeep = false;
    bool numberOutOfRange = false;
    QJsonDocument document;
    QList<MemberSpan> members;

    bool ok() const { return code == rapidjson::kParseErrorNone; }
};

// Reads `text` (`source` with lone surrogate escapes possibly neutralised: same length).
Verdict run(const QByteArray &text, const QByteArray &source)
{
    rapidjson::MemoryStream stream(text.constData(), std::size_t(text.size()));
    Events events(source, stream);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, events);
    Verdict verdict{result.Code(),     qsizetype(result.Offset()),
                    events.tooDeep(),  events.numberOutOfRange(),
                    events.document(), events.members()};
    if (!verdict.ok()) {
        verdict.document = QJsonDocument();
        verdict.members.clear();
    } else if (verdict.document.isNull()) {
        // Like Qt, only an array or an object makes a document.
        verdict.code = rapidjson::kParseErrorValueInvalid;
        verdict.members.clear();
    }
    return verdict;
}

int hexUnit(const QByteArray &text, qsizetype at)
{
    if (at + 4 > text.size())
        return -1;
    bool ok = false;
    const int value = text.mid(at, 4).toInt(&ok, 16);
    return ok ? value : -1;
}

bool isHigh(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// RapidJSON refuses a high surrogate escape that no low one follows, which the JSON grammar
// allows. It checks this copy instead, where such escapes read "\u0000": same length, and valid
// exactly where the original is.
QByteArray withLoneSurrogatesNeutral(QByteArray text)
{
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\')
            continue;
        ++i; // the escaped character
        if (i >= text.size() || text.at(i) != 'u' || !isHigh(hexUnit(text, i + 1)))
            continue;
        if (text.mid(i + 5, 2) == "\\u" && isLow(hexUnit(text, i + 7))) {
            i += 10; // a pair
            continue;
        }
        text.replace(i + 1, 4, "0000");
        i += 4;
    }
    return text;
}

Verdict check(const QByteArray &bytes)
{
    // JSON has no place for a NUL byte, and RapidJSON would read one as the end of the text.
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        return Verdict{rapidjson::kParseErrorValueInvalid, nul, false, false, {}, {}};
    Verdict verdict = run(bytes, bytes);
    if (verdict.code == rapidjson::kParseErrorStringUnicodeSurrogateInvalid)
        verdict = run(withLoneSurrogatesNeutral(bytes), bytes);
    return verdict;
}

QJsonParseError::ParseError qtError(const Verdict &verdict)
{
    if (verdict.tooDeep)
        return QJsonParseError::DeepNesting;
    if (verdict.numberOutOfRange)
        return QJsonParseError::IllegalNumber;
    switch (verdict.code) {
    case rapidjson::kParseErrorDocumentRootNotSingular: return QJsonParseError::GarbageAtEnd;
    case rapidjson::kParseErrorObjectMissName: return QJsonParseError::IllegalValue;
    case rapidjson::kParseErrorObjectMissColon: return QJsonParseError::MissingNameSeparator;
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket: return QJsonParseError::UnterminatedObject;
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket: return QJsonParseError::UnterminatedArray;
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
    case rapidjson::kParseErrorStringEscapeInvalid: return QJsonParseError::IllegalEscapeSequence;
    case rapidjson::kParseErrorStringMissQuotationMark: return QJsonParseError::UnterminatedString;
    case rapidjson::kParseErrorStringInvalidEncoding: return QJsonParseError::IllegalUTF8String;
    case rapidjson::kParseErrorNumberTooBig:
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent: return QJsonParseError::IllegalNumber;
    default: return QJsonParseError::IllegalValue;
    }
}

} // namespace

QJsonDocument parseStrictJson(const QByteArray &bytes, QJsonParseError *error)
{
    const Verdict verdict = check(bytes);
    if (error) {
        error->offset = verdict.ok() ? 0 : int(verdict.offset);
        error->error = verdict.ok() ? QJsonParseError::NoError : qtError(verdict);
    }
    return verdict.document;
}

QList<JsonMemberText> jsonMemberTexts(const QByteArray &bytes)
{
    const Verdict verdict = check(bytes);
    if (!verdict.ok()) {
        const QJsonParseError error{int(verdict.offset), qtError(verdict)};
        throw SystemError::decoding(QStringLiteral("数据不是有效的 JSON：%1。").arg(error.errorString()));
    }
    if (!verdict.document.isObject())
        throw SystemError::decoding(QStringLiteral("数据不是 JSON 对象。"));
    QList<JsonMemberText> members;
    members.reserve(verdict.members.size());
    for (const MemberSpan &span : verdict.members) {
        // Between key and value: the colon and white space.
        QByteArray value = bytes.mid(span.keyEnd, span.end - span.keyEnd).trimmed();
        if (value.startsWith(':'))
            value = value.mid(1).trimmed();
        members.append({span.key, value});
    }
    return members;
}

} // namespace veltrano
