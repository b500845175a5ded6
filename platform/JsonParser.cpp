#include "JsonParser.h"

#include "Errors.h"

#include <QJsonArray>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace veltrano {

namespace {

// Iterative: no recursion, so no nesting can exhaust the stack. Numbers are only checked against
// the grammar here; Qt reads their values afterwards.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseNumbersAsStringsFlag;

// Where a member of the top-level object lies: from the end of what came before it to the end of
// its value, its key ending at keyEnd.
struct MemberSpan {
    qsizetype start;
    qsizetype keyEnd;
    qsizetype end;
};

// Bounds the depth and notes the members of a top-level object. The iterative parser reports the
// start and end of an array or object before it takes the bracket, and a scalar after it.
class Events : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Events> {
public:
    explicit Events(const rapidjson::MemoryStream &stream) : m_stream(stream) {}

    bool StartObject() { return enter(true); }
    bool StartArray() { return enter(false); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }
    bool Key(const char *, rapidjson::SizeType, bool)
    {
        if (inTopObject())
            m_keyEnd = here();
        return true;
    }
    bool Default()
    {
        if (inTopObject())
            memberEnded(here());
        return true;
    }

    bool tooDeep() const { return m_tooDeep; }
    const QList<MemberSpan> &members() const { return m_members; }

private:
    qsizetype here() const { return qsizetype(m_stream.Tell()); }
    bool inTopObject() const { return m_depth == 1 && m_rootIsObject; }

    bool enter(bool object)
    {
        if (m_depth == 0) {
            m_rootIsObject = object;
            m_memberStart = here() + 1;
        }
        if (++m_depth > kMaximumJsonDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    bool leave()
    {
        if (--m_depth == 1 && m_rootIsObject)
            memberEnded(here() + 1);
        return true;
    }

    void memberEnded(qsizetype end)
    {
        m_members.append({m_memberStart, m_keyEnd, end});
        m_memberStart = end;
    }

    const rapidjson::MemoryStream &m_stream;
    int m_depth = 0;
    bool m_rootIsObject = false;
    bool m_tooDeep = false;
    qsizetype m_memberStart = 0;
    qsizetype m_keyEnd = 0;
    QList<MemberSpan> m_members;
};

struct Verdict {
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
    qsizetype offset = 0;
    bool tooDeep = false;
    QList<MemberSpan> members;

    bool ok() const { return code == rapidjson::kParseErrorNone; }
};

Verdict run(const QByteArray &text)
{
    rapidjson::MemoryStream stream(text.constData(), std::size_t(text.size()));
    Events events(stream);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, events);
    return Verdict{result.Code(), qsizetype(result.Offset()), events.tooDeep(), events.members()};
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
        return Verdict{rapidjson::kParseErrorValueInvalid, nul, false, {}};
    Verdict verdict = run(bytes);
    if (verdict.code == rapidjson::kParseErrorStringUnicodeSurrogateInvalid)
        verdict = run(withLoneSurrogatesNeutral(bytes));
    return verdict;
}

QJsonParseError::ParseError qtError(const Verdict &verdict)
{
    if (verdict.tooDeep)
        return QJsonParseError::DeepNesting;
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
    if (!verdict.ok()) {
        if (error) {
            error->offset = int(verdict.offset);
            error->error = qtError(verdict);
        }
        return {};
    }
    // Valid JSON now; Qt builds the values (and refuses numbers beyond a double's range).
    QJsonParseError qtResult{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &qtResult);
    if (error)
        *error = qtResult;
    return qtResult.error == QJsonParseError::NoError ? document : QJsonDocument();
}

QList<JsonMemberText> jsonMemberTexts(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = parseStrictJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw SystemError::decoding(QStringLiteral("数据不是有效的 JSON：%1。").arg(error.errorString()));
    if (!document.isObject())
        throw SystemError::decoding(QStringLiteral("数据不是 JSON 对象。"));
    QList<JsonMemberText> members;
    for (const MemberSpan &span : check(bytes).members) {
        // Before the key: white space and the comma; between key and value: the colon.
        QByteArray key = bytes.mid(span.start, span.keyEnd - span.start).trimmed();
        if (key.startsWith(','))
            key = key.mid(1).trimmed();
        QByteArray value = bytes.mid(span.keyEnd, span.end - span.keyEnd).trimmed();
        if (value.startsWith(':'))
            value = value.mid(1).trimmed();
        const QJsonArray keyValue = QJsonDocument::fromJson('[' + key + ']').array();
        members.append({keyValue.at(0).toString(), value});
    }
    return members;
}

} // namespace veltrano
