#include "ui/ConfirmationSheet.h"
#include "ui/FocusRing.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/Screenshots.h"
#include "ui/ShownToolTip.h"
#include "ui/TextStyle.h"
#include "ui/WidgetUpdates.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <tuple>

using namespace veltrano::ui;

namespace {

// How a view gives a widget a tooltip of outside text.
enum class ToolTipSetter { widget, elidedLabel };

// A column of the current data row, inside an expression (QFETCH declares a variable).
template <typename T> T fetched(const char *name)
{
    return *static_cast<T *>(QTest::qData(name, qMetaTypeId<T>()));
}

const QString kPath = QStringLiteral("/home/someone/Projects/a-very-long-folder-name/with/many/levels/of/"
                                     "nesting/that/never/ends/before/the/third/line/would/begin/project");

struct Opened {
    QWidget window;
    QPointer<MacConfirmationSheet> sheet;
    int confirmed = 0;
    bool visibleWhenConfirmed = true;
};

// A window with the sheet open over it, shown and with the focus where the sheet put it.
std::unique_ptr<Opened> open(std::optional<QString> symbol, std::optional<QString> detail = std::nullopt,
                             QString message = QStringLiteral("解除绑定后，该方式无法登录当前账号。"))
{
    auto opened = std::make_unique<Opened>();
    opened->window.resize(600, 500);
    opened->window.show();
    Opened *raw = opened.get();
    opened->sheet = MacConfirmationSheet::present(&opened->window, QStringLiteral("解除邮箱绑定？"), message,
                                                  QStringLiteral("解除绑定"), symbol, detail, [raw] {
                                                      ++raw->confirmed;
                                                      raw->visibleWhenConfirmed =
                                                          raw->sheet && raw->sheet->isVisible();
                                                  });
    if (!QTest::qWaitForWindowExposed(opened->sheet))
        return opened;
    QApplication::setActiveWindow(opened->sheet);
    if (!QTest::qWaitFor([raw] { return raw->sheet->cancelButton()->hasFocus(); }))
        qWarning("the sheet never took the focus");
    return opened;
}

} // namespace

Q_DECLARE_METATYPE(ToolTipSetter)

class ConfirmationSheetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layouts_data()
    {
        QTest::addColumn<std::optional<QString>>("symbol");
        QTest::addColumn<std::optional<QString>>("detail");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("minimumBlock");
        QTest::addColumn<bool>("showsDetail");
        const std::optional<QString> none;
        const std::optional<QString> symbol = QStringLiteral("laptopcomputer");
        QTest::newRow("emphasised") << symbol << none << false << 366 << 165 << false;
        QTest::newRow("emphasised with detail")
            << symbol << std::optional<QString>(kPath) << false << 366 << 208 << true;
        QTest::newRow("compact") << none << none << true << 356 << 0 << false;
        QTest::newRow("compact ignores the detail")
            << none << std::optional<QString>(kPath) << true << 356 << 0 << false;
    }
    void layouts()
    {
        QFETCH(std::optional<QString>, symbol);
        QFETCH(std::optional<QString>, detail);
        MacConfirmationSheet sheet(QStringLiteral("标题"), QStringLiteral("说明"), QStringLiteral("确认"),
                                   symbol, detail, [] {});
        QCOMPARE(sheet.isCompact(), fetched<bool>("compact"));
        QCOMPARE(sheet.width(), fetched<int>("width"));
        const auto *detailLabel = sheet.findChild<MiddleElidedLabel *>(QStringLiteral("detail"));
        QCOMPARE(detailLabel != nullptr, fetched<bool>("showsDetail"));
        const int minimumBlock = fetched<int>("minimumBlock");
        if (minimumBlock > 0) {
            const auto *block = sheet.findChild<QWidget *>(QStringLiteral("contentBlock"));
            QVERIFY(block);
            QCOMPARE(block->minimumHeight(), minimumBlock);
            // The block and the buttons row (34) within 21 pt margins.
            QVERIFY(sheet.height() >= 21 + minimumBlock + 34 + 21);
        }
        QCOMPARE(sheet.cancelButton()->height(), sheet.isCompact() ? 33 : 34);
        QCOMPARE(sheet.confirmButton()->height(), sheet.isCompact() ? 33 : 34);
        QCOMPARE(sheet.cancelButton()->text(), QStringLiteral("取消"));
        QCOMPARE(sheet.confirmButton()->text(), QStringLiteral("确认"));
    }

    void emphasisedButtonsShareTheWidth()
    {
        auto opened = open(QStringLiteral("laptopcomputer"));
        QVERIFY(opened->sheet);
        const QPushButton *cancel = opened->sheet->cancelButton();
        const QPushButton *confirm = opened->sheet->confirmButton();
        QVERIFY(qAbs(cancel->width() - confirm->width()) <= 1);
        QCOMPARE(cancel->width() + 12 + confirm->width(), 366 - 2 * 21);
    }

    void returnRightAfterOpeningCancels_data()
    {
        QTest::addColumn<std::optional<QString>>("symbol");
        QTest::newRow("emphasised") << std::optional<QString>(QStringLiteral("iphone"));
        QTest::newRow("compact") << std::optional<QString>();
    }
    void returnRightAfterOpeningCancels()
    {
        QFETCH(std::optional<QString>, symbol);
        auto opened = open(symbol);
        QVERIFY(opened->sheet);
        QVERIFY(opened->sheet->cancelButton()->hasFocus());
        // Return's target shows from the start, as the ring of the focus.
        QVERIFY(focusRingShown(opened->sheet->cancelButton()));
        QVERIFY(!focusRingShown(opened->sheet->confirmButton()));
        QVERIFY(opened->sheet->cancelButton()->isDefault());
        QVERIFY(!opened->sheet->confirmButton()->isDefault());
        QVERIFY(!opened->sheet->confirmButton()->autoDefault());
        QSignalSpy rejected(opened->sheet.data(), &QDialog::rejected);
        QTest::keyClick(opened->sheet, Qt::Key_Return);
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(opened->confirmed, 0);
        QTRY_VERIFY(!opened->sheet);
        QCOMPARE(opened->confirmed, 0);
    }

    // Return goes where the focus is: Cancel when the sheet opens, the action once Tab moved there.
    void returnActivatesTheFocusedButton_data()
    {
        QTest::addColumn<std::optional<QString>>("symbol");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("confirmed");
        QTest::newRow("emphasised, Cancel") << std::optional<QString>(QStringLiteral("iphone")) << 0 << 0;
        QTest::newRow("emphasised, the action") << std::optional<QString>(QStringLiteral("iphone")) << 1 << 1;
        QTest::newRow("compact, Cancel") << std::optional<QString>() << 0 << 0;
        QTest::newRow("compact, the action") << std::optional<QString>() << 1 << 1;
    }
    void returnActivatesTheFocusedButton()
    {
        QFETCH(std::optional<QString>, symbol);
        QFETCH(int, tabs);
        QFETCH(int, confirmed);
        auto opened = open(symbol);
        QVERIFY(opened->sheet);
        for (int press = 0; press < tabs; ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QPushButton *focused = confirmed ? opened->sheet->confirmButton() : opened->sheet->cancelButton();
        QVERIFY(focused->hasFocus());
        QTest::keyClick(focused, Qt::Key_Return);
        QTRY_VERIFY(!opened->sheet);
        QCOMPARE(opened->confirmed, confirmed);
    }

    void escapeNeverConfirms()
    {
        auto opened = open(QStringLiteral("iphone"));
        QVERIFY(opened->sheet);
        opened->sheet->confirmButton()->setFocus();
        QTest::keyClick(opened->sheet, Qt::Key_Escape);
        QTRY_VERIFY(!opened->sheet);
        QCOMPARE(opened->confirmed, 0);
    }

    void confirmRunsOnceAfterTheSheetHasGone_data()
    {
        QTest::addColumn<std::optional<QString>>("symbol");
        QTest::newRow("emphasised") << std::optional<QString>(QStringLiteral("iphone"));
        QTest::newRow("compact") << std::optional<QString>();
    }
    void confirmRunsOnceAfterTheSheetHasGone()
    {
        QFETCH(std::optional<QString>, symbol);
        auto opened = open(symbol);
        QVERIFY(opened->sheet);
        QPushButton *confirm = opened->sheet->confirmButton();
        // Both clicks land before the sheet is deleted on the next turn of the event loop.
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTest::mouseClick(confirm, Qt::LeftButton);
        confirm->click();
        QCOMPARE(opened->confirmed, 1);
        QVERIFY(!opened->visibleWhenConfirmed);
        QTRY_VERIFY(!opened->sheet);
        QCOMPARE(opened->confirmed, 1);
    }

    void longMessageGrowsTheHeightNotTheWidth_data()
    {
        QTest::addColumn<std::optional<QString>>("symbol");
        QTest::newRow("emphasised") << std::optional<QString>(QStringLiteral("iphone"));
        QTest::newRow("compact") << std::optional<QString>();
    }
    void longMessageGrowsTheHeightNotTheWidth()
    {
        QFETCH(std::optional<QString>, symbol);
        const QString shortText = QStringLiteral("短。");
        QString longText;
        for (int i = 0; i < 30; ++i)
            longText += QStringLiteral("这是一段很长的说明文字，");
        MacConfirmationSheet brief(QStringLiteral("标题"), shortText, QStringLiteral("确认"), symbol,
                                   std::nullopt, [] {});
        MacConfirmationSheet wordy(QStringLiteral("标题"), longText, QStringLiteral("确认"), symbol,
                                   std::nullopt, [] {});
        QCOMPARE(wordy.width(), brief.width());
        QVERIFY2(wordy.height() > brief.height() + 40,
                 qPrintable(QStringLiteral("%1 vs %2").arg(wordy.height()).arg(brief.height())));
    }

    // The message is shown verbatim as plain text: a doubled space stays doubled and markup stays
    // text; the compact layout puts 3 px between its lines, the emphasised layout none.
    void messageIsShownVerbatim_data()
    {
        QTest::addColumn<std::optional<QString>>("symbol");
        QTest::addColumn<int>("lineSpacing");
        QTest::newRow("emphasised") << std::optional<QString>(QStringLiteral("laptopcomputer")) << 0;
        QTest::newRow("compact") << std::optional<QString>() << 3;
    }
    void messageIsShownVerbatim()
    {
        QFETCH(std::optional<QString>, symbol);
        QFETCH(int, lineSpacing);
        const QString verbatim = QStringLiteral("「My  PC」<b>将</b>移除");
        MacConfirmationSheet sheet(QStringLiteral("标题"), verbatim, QStringLiteral("确认"), symbol,
                                   std::nullopt, [] {});
        auto *message = sheet.findChild<QLabel *>(QStringLiteral("message"));
        QVERIFY(message);
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(), verbatim);

        // The rendered ink: the doubled space and the tags take room as typed.
        const auto inkWidth = [symbol](const QString &text) {
            MacConfirmationSheet shown(QStringLiteral("标题"), text, QStringLiteral("确认"), symbol,
                                       std::nullopt, [] {});
            auto *label = shown.findChild<QLabel *>(QStringLiteral("message"));
            const QImage image = label->grab().toImage();
            const QColor background = image.pixelColor(0, 0);
            int left = image.width(), right = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixelColor(x, y) != background) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            return right - left;
        };
        const int single = inkWidth(QStringLiteral("「My PC」"));
        const int doubled = inkWidth(QStringLiteral("「My  PC」"));
        const int space = message->fontMetrics().horizontalAdvance(QLatin1Char(' '));
        QVERIFY2(qAbs(doubled - single - space) <= 1,
                 qPrintable(QStringLiteral("%1 %2").arg(single).arg(doubled)));
        QVERIFY(inkWidth(QStringLiteral("<b>将</b>")) > inkWidth(QStringLiteral("将")) + 20);

        // Two lines: their pitch is the font's line spacing plus the layout's own.
        const QString oneLine = QStringLiteral("First line");
        const int lineHeight = message->fontMetrics().height();
        message->setText(oneLine);
        const int one = message->heightForWidth(300);
        message->setText(oneLine + QLatin1Char('\n') + oneLine);
        const int two = message->heightForWidth(300);
        QVERIFY2(qAbs(two - one - lineHeight - lineSpacing) <= 1,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(one).arg(two).arg(lineHeight)));
    }

    void detailIsElidedInTheMiddleOverTwoLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("elided");
        QTest::newRow("fits on one line") << QStringLiteral("/tmp/project") << 300 << false;
        QTest::newRow("fits on two lines")
            << QStringLiteral("/home/someone/Projects/one/two/three") << 150 << false;
        QTest::newRow("longer than two lines") << kPath << 200 << true;
        QTest::newRow("one very long word") << QString(400, QLatin1Char('x')) << 200 << true;
    }
    void detailIsElidedInTheMiddleOverTwoLines()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        const QFont font = systemFont(13);
        const QString shown = MiddleElidedLabel::elided(text, font, width, 2);
        QVERIFY(MiddleElidedLabel::lineCount(shown, font, width) <= 2);
        if (!fetched<bool>("elided")) {
            QCOMPARE(shown, text);
            return;
        }
        QVERIFY(shown.contains(QStringLiteral("…")));
        const qsizetype cut = shown.indexOf(QStringLiteral("…"));
        QVERIFY(text.startsWith(shown.left(cut)));
        QVERIFY(text.endsWith(shown.mid(cut + 1)));
        // Both ends kept, about evenly, and no more could fit.
        QVERIFY(cut > 3 && shown.size() - cut - 1 > 3);
        QVERIFY(qAbs(cut - (shown.size() - cut - 1)) <= 1);
        const QString oneMore = text.left(cut + 1) + QStringLiteral("…") + text.right(shown.size() - cut);
        QVERIFY(MiddleElidedLabel::lineCount(oneMore, font, width) > 2);
    }

    void detailKeepsTheWholeTextAsItsToolTip()
    {
        MacConfirmationSheet sheet(QStringLiteral("移除项目？"), QStringLiteral("说明"),
                                   QStringLiteral("移除"), QStringLiteral("folder.badge.minus"), kPath,
                                   [] {});
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        const auto *detail = sheet.findChild<MiddleElidedLabel *>(QStringLiteral("detail"));
        QVERIFY(detail);
        QVERIFY(detail->text().contains(QStringLiteral("…")));
        QCOMPARE(detail->toolTip(), kPath);
        QCOMPARE(detail->fullText(), kPath);
    }

    // Tooltips show paths, names and messages from outside as written: never rendered as markup.
    // Text that cannot be taken for markup stays as it is, as a screen reader reads it too.
    void toolTipsShowOutsideTextAsWritten_data()
    {
        QTest::addColumn<ToolTipSetter>("setter");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("describes"); // read by a screen reader as written

        const QList<std::tuple<const char *, QString, bool>> texts = {
            {"markup", QStringLiteral("<b>x</b>"), false},
            {"markup in a path", QStringLiteral("/home/someone/<b>x</b>/project"), false},
            {"image", QStringLiteral("<img src=\"/etc/hosts\">"), false},
            {"entities", QStringLiteral("a &lt; b &amp; c"), false},
            {"markup after the first line", QStringLiteral("启动失败\n<a href=\"x\">详情</a>"), true},
            {"plain path", kPath, true},
        };
        for (const auto &[name, text, describes] : texts) {
            QTest::addRow("widget, %s", name) << ToolTipSetter::widget << text << describes;
            QTest::addRow("elided label, %s", name) << ToolTipSetter::elidedLabel << text << describes;
        }
    }

    void toolTipsShowOutsideTextAsWritten()
    {
        QFETCH(ToolTipSetter, setter);
        QFETCH(QString, text);
        QFETCH(bool, describes);
        QWidget window;
        window.resize(300, 100);
        QWidget *target = nullptr;
        if (setter == ToolTipSetter::widget) {
            target = new QWidget(&window);
            setToolTipIfChanged(target, text);
        } else {
            auto *label = new MiddleElidedLabel(1, &window);
            label->setFullText(text);
            target = label;
        }
        target->setGeometry(0, 0, 300, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(veltrano::test::shownToolTip(target), text);
        if (describes)
            QCOMPARE(QAccessible::queryAccessibleInterface(target)->text(QAccessible::Description), text);
        QToolTip::hideText();
    }

    void screenshots()
    {
        MacConfirmationSheet emphasised(
            QStringLiteral("解绑「工作室的 MacBook Pro」？"),
            QStringLiteral("「工作室的 MacBook Pro」将从此账号的设备列表移除，现有连接会断开。"),
            QStringLiteral("解绑设备"), QStringLiteral("laptopcomputer"), std::nullopt, [] {});
        MacConfirmationSheet detailed(QStringLiteral("移除项目？"), QStringLiteral("项目文件不会被删除。"),
                                      QStringLiteral("移除"), QStringLiteral("folder.badge.minus"), kPath,
                                      [] {});
        MacConfirmationSheet compact(
            QStringLiteral("断开与 小王的 iPhone 的连接？"),
            QStringLiteral(
                "当前连接会断开，本机 Agent 任务将继续运行。仍可从同账号的设备列表再次连接此 Mac。"),
            QStringLiteral("断开连接"), std::nullopt, std::nullopt, [] {});
        for (auto [sheet, name] : {std::pair{&emphasised, "confirmation-emphasised"},
                                   std::pair{&detailed, "confirmation-emphasised-detail"},
                                   std::pair{&compact, "confirmation-compact"}}) {
            sheet->show();
            QVERIFY(QTest::qWaitForWindowExposed(sheet));
            QCOMPARE(saveScreenshots(sheet, QString::fromLatin1(name)).size(), 4);
        }
    }
};

QTEST_MAIN(ConfirmationSheetTest)
#include "tst_confirmation_sheet.moc"
