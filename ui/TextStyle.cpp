#include "ui/TextStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>

namespace veltrano::ui {

namespace {

// Simplified Chinese families with real weights first; the last ones have a single weight.
const char *const kChineseFamilies[] = {"Noto Sans CJK SC", "Source Han Sans SC", "Noto Sans SC",
                                        "WenQuanYi Micro Hei", "WenQuanYi Zen Hei"};

struct ChineseFont {
    QString family;
    // Whether the family has a face heavier than regular that a semibold request can land on.
    bool hasHeavierFace = false;
};

ChineseFont findChineseFont()
{
    const QStringList installed = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    for (const char *candidate : kChineseFamilies) {
        const QString family = QString::fromLatin1(candidate);
        if (!installed.contains(family, Qt::CaseInsensitive))
            continue;
        ChineseFont found{family, false};
        for (const QString &style : QFontDatabase::styles(family))
            found.hasHeavierFace =
                found.hasHeavierFace || QFontDatabase::weight(family, style) >= QFont::DemiBold;
        return found;
    }
    return {};
}

const ChineseFont &chineseFont()
{
    // The installed fonts do not change while the application runs.
    static const ChineseFont font = findChineseFont();
    return font;
}

} // namespace

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::subheadline: return 11;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    return 13;
}

QFont::Weight weight(TextStyle style)
{
    return style == TextStyle::headline ? QFont::Bold : QFont::Normal;
}

QFont font(TextStyle style)
{
    return systemFont(pixelSize(style), weight(style));
}

QString chineseFamily()
{
    return chineseFont().family;
}

QFont systemFont(qreal pixels, QFont::Weight weight)
{
    QFont result = QGuiApplication::font();
    result.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    const ChineseFont &chinese = chineseFont();
    if (!chinese.family.isEmpty()) {
        // Named after the Latin family so that Chinese text takes this family rather than whatever
        // fontconfig's fallback picks (which may be Japanese glyph forms or a single weight).
        QStringList families = result.families();
        if (families.isEmpty())
            families.append(result.family());
        if (!families.contains(chinese.family))
            families.append(chinese.family);
        result.setFamilies(families);
    }
    // A single-weight Chinese family renders semibold as regular (bold is synthesised only from
    // 700 up): take bold there, so that Chinese titles keep their weight beside Latin ones.
    if (weight >= QFont::DemiBold && weight < QFont::Bold && !chinese.hasHeavierFace)
        weight = QFont::Bold;
    result.setWeight(weight);
    return result;
}

} // namespace veltrano::ui
