/*
 * Reads an XML property list into QVariant values. Reader wraps a QXmlStreamReader: document()
 * requires a plist root holding exactly one value, and readValue converts the current element
 * according to its name. readDict and readArray recurse back into readValue, and a Level guard
 * counts nesting depth. Every problem ends in fail, which throws, so no partial value is returned.
 */
#include "PropertyList.h"

#include "Errors.h"

#include <QDateTime>
#include <QXmlStreamReader>

namespace veltrano {

namespace {

// Far deeper than any real Info.plist; the reader recurses once per level.
constexpr int kMaximumDepth = 256;

class Reader {
public:
    explicit Reader(const QByteArray &xml) : m_xml(xml) {}

    QVariant document()
    {
        // Once the value is read, the third nextElement call must reach the end of plist; a second
        // value fails.
        if (!nextElement() || m_xml.name() != QLatin1String("plist"))
            fail(QStringLiteral("缺少 plist 元素"));
        if (!nextElement())
            fail(QStringLiteral("plist 为空"));
        QVariant value = readValue();
        if (nextElement())
            fail(QStringLiteral("plist 含有多余内容"));
        return value;
    }

private:
    [[noreturn]] void fail(const QString &why)
    {
        throw SystemError::decoding(QStringLiteral("无法读取属性列表：%1。").arg(why));
    }

    // Advances to the next start element; false at the end of the enclosing element.
    bool nextElement()
    {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement: return true;
            case QXmlStreamReader::EndElement:
            case QXmlStreamReader::EndDocument: return false;
            // Text between elements may only be whitespace; comments and other tokens fall through
            // to the default branch and are ignored.
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    fail(QStringLiteral("意外的文本"));
                break;
            case QXmlStreamReader::Invalid: fail(m_xml.errorString());
            default: break;
            }
        }
        if (m_xml.hasError())
            fail(m_xml.errorString());
        return false;
    }

    QString text()
    {
        // A child element inside a text element is an error, not silently skipped.
        const QString value = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            fail(m_xml.errorString());
        return value;
    }

    QVariant readValue()
    {
        const auto name = m_xml.name();
        if (name == QLatin1String("dict"))
            return readDict();
        if (name == QLatin1String("array"))
            return readArray();
        if (name == QLatin1String("string"))
            return text();
        if (name == QLatin1String("integer")) {
            bool ok = false;
            // Base 10 only, so "0x10" fails while " 42 " passes after trimming.
            const qint64 value = text().trimmed().toLongLong(&ok, 10);
            if (!ok)
                fail(QStringLiteral("整数无效"));
            return value;
        }
        if (name == QLatin1String("real")) {
            bool ok = false;
            const double value = text().trimmed().toDouble(&ok);
            if (!ok)
                fail(QStringLiteral("实数无效"));
            return value;
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            const bool value = name == QLatin1String("true");
            // <true/> and <false/> must be empty; their text is read only to consume the element.
            if (!text().isEmpty())
                fail(QStringLiteral("布尔值不应有内容"));
            return value;
        }
        if (name == QLatin1String("data")) {
            // Whitespace is collapsed and then removed, so line-wrapped base64 decodes, and any
            // invalid character makes the decoding fail.
            const auto decoded =
                QByteArray::fromBase64Encoding(text().simplified().remove(QLatin1Char(' ')).toLatin1(),
                                               QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                fail(QStringLiteral("数据无效"));
            return *decoded;
        }
        if (name == QLatin1String("date")) {
            const QDateTime value = QDateTime::fromString(text().trimmed(), Qt::ISODate);
            if (!value.isValid())
                fail(QStringLiteral("日期无效"));
            return value;
        }
        // fail does not return, so no value is needed after it.
        fail(QStringLiteral("未知元素 %1").arg(name.toString()));
    }

    // Counts one level of nesting for as long as it lives.
    struct Level {
        explicit Level(Reader &reader) : m_reader(reader)
        {
            // Each dict or array adds one level, so a dict opened at level 257 fails.
            if (++m_reader.m_depth > kMaximumDepth)
                m_reader.fail(QStringLiteral("嵌套过深"));
        }
        ~Level() { --m_reader.m_depth; }
        Level(const Level &) = delete;
        Level &operator=(const Level &) = delete;
        Reader &m_reader;
    };

    QVariant readDict()
    {
        const Level level(*this);
        QVariantMap map;
        while (nextElement()) {
            if (m_xml.name() != QLatin1String("key"))
                fail(QStringLiteral("字典缺少键"));
            const QString key = text();
            // Keys and values alternate; a duplicate key keeps the later value, since insert
            // replaces.
            if (!nextElement())
                fail(QStringLiteral("键 %1 没有值").arg(key));
            map.insert(key, readValue());
        }
        return map;
    }

    QVariant readArray()
    {
        const Level level(*this);
        QVariantList list;
        while (nextElement())
            list.append(readValue());
        return list;
    }

    QXmlStreamReader m_xml;
    int m_depth = 0;
};

} // namespace

QVariant readPropertyList(const QByteArray &xml)
{
    return Reader(xml).document();
}

} // namespace veltrano
