/*
 * Tests the macOS update panel at three levels: the formatting helpers for byte counts and
 * progress, the mapping `UpdatePanelState::of` makes from a presentation and a source snapshot to
 * plain view data, and the `MacUpdatePanel` widget itself. Widget tests drive the panel through
 * `FakeUpdatePanelSource`, whose `snapshot()` returns the held state and which records every check
 * and download request. Tests either fill the state before building the panel or call `set`, which
 * emits `changed`, and then wait with `QTRY_` for the widgets to follow. Buttons and labels are
 * found by their exact visible text, so every expected string is the panel's own Chinese UI text.
 * The last test renders each state inside a padded sheet and saves screenshots.
 */
#include "ReleaseManifest.h"
#include "app/updates/views/MacUpdatePanel.h"
#include "app/updates/views/UpdatePanelState.h"
#include "ui/Controls.h"
#include "ui/IconTile.h"
#include "ui/Screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace veltrano;

namespace {

// A column of the current data row, inside an expression (QFETCH declares a variable).
template <typename T> T fetched(const char *name)
{
    // `QTest::qData` finds the named column of the current data row and returns a pointer to its
    // value; T must be the same type the column was added with, or the cast reads the wrong type.
    return *static_cast<T *>(QTest::qData(name, qMetaTypeId<T>()));
}

using State = MacUpdateController::State;
using Content = UpdatePanelState::Content;

// Passed as the relay to every release built by `release()`, so all rows share one manifest setup.
const QString kRelay = QStringLiteral("http://127.0.0.1:9");

// The default size of 52,428,800 bytes (50 MiB) is what the download-button texts below expect as
// "52.4 MB". The rows expect `release(12)` to be shown as version 1.12.
MacRelease release(qint64 code, qint64 size = 52428800, std::optional<qint64> minimum = {})
{
    return test::manifestRelease(code, kRelay, size, minimum);
}

// Stands in for the real update source: it answers `snapshot()` from a public field and only
// records the requests the panel makes, so the tests can assert on them.
class FakeUpdatePanelSource final : public UpdatePanelSource {
public:
    // Starts idle, with no release and no error, at version "1.4", which is the version line every
    // widget test expects.
    Snapshot state{State::idle(), std::nullopt, std::nullopt, QStringLiteral("1.4")};
    QList<bool> checks;
    QList<qint64> downloads;

    // Use this instead of assigning `state` once a panel exists: only `set` emits `changed`, so a
    // plain assignment would leave the panel showing the old snapshot.
    void set(Snapshot snapshot)
    {
        state = std::move(snapshot);
        Q_EMIT changed();
    }
    Snapshot snapshot() const override { return state; }
    // Keeps one entry per call, so a test can check both how many checks ran and whether each was
    // manual.
    void check(bool manual) override { checks.append(manual); }
    // Only the version code is kept, e.g. 12 for `release(12)`.
    void download(const MacRelease &release) override { downloads.append(release.versionCode); }
};

// The visible push buttons' texts, top to bottom.
QStringList visibleButtons(const QWidget &panel)
{
    // `isVisibleTo(&panel)` drops buttons the panel has hidden for the current state, whether or
    // not the window is on screen.
    QList<QPushButton *> buttons;
    for (QPushButton *button : panel.findChildren<QPushButton *>()) {
        if (button->isVisibleTo(&panel))
            buttons.append(button);
    }
    // Orders by the top-left corner in panel coordinates, by row first and then left to right, so
    // the list can be compared with a fixed expected order.
    std::sort(buttons.begin(), buttons.end(), [&panel](QPushButton *a, QPushButton *b) {
        const QPoint pa = a->mapTo(&panel, QPoint());
        const QPoint pb = b->mapTo(&panel, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList texts;
    for (QPushButton *button : buttons)
        texts.append(button->text());
    return texts;
}

// Returns nullptr when no visible button carries the text; callers that click check for it first,
// or expect a preceding step to have made it visible.
QPushButton *visibleButton(const QWidget &panel, const QString &text)
{
    for (QPushButton *button : panel.findChildren<QPushButton *>()) {
        if (button->isVisibleTo(&panel) && button->text() == text)
            return button;
    }
    return nullptr;
}

// Needs an exact match of the whole label text, so a label that only contains the text does not
// count.
bool showsText(const QWidget &panel, const QString &text)
{
    for (QLabel *label : panel.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&panel) && label->text() == text)
            return true;
    }
    return false;
}

} // namespace

// Needed so these types can be used as data columns and read back with `QFETCH` or `fetched`.
Q_DECLARE_METATYPE(UpdatePresentation)
Q_DECLARE_METATYPE(UpdatePanelSource::Snapshot)

class UpdatePanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fileByteCounts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // 512 stays in bytes; 980,000 becomes 980 KB; 52,428,800 / 10^6 = 52.43 gives "52.4 MB";
        // 5,000,000 drops the decimal to give "5 MB".
        QTest::newRow("bytes") << qint64(512) << QStringLiteral("512 字节");
        QTest::newRow("kilobytes") << qint64(980'000) << QStringLiteral("980 KB");
        QTest::newRow("50 MiB in decimal megabytes") << qint64(52'428'800) << QStringLiteral("52.4 MB");
        QTest::newRow("whole megabytes") << qint64(5'000'000) << QStringLiteral("5 MB");
        // 999,999 bytes would be "1000 KB" after rounding, so the expected text moves up into the
        // next unit as "1 MB".
        QTest::newRow("rounds up into the next unit") << qint64(999'999) << QStringLiteral("1 MB");
        QTest::newRow("gigabytes") << qint64(1'250'000'000) << QStringLiteral("1.25 GB");
    }
    void fileByteCounts()
    {
        QFETCH(qint64, bytes);
        QCOMPARE(fileByteCount(bytes), fetched<QString>("text"));
    }

    void progressLabels_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << QStringLiteral("正在下载 0%");
        QTest::newRow("0.5") << 0.5 << QStringLiteral("正在下载 50%");
        // Progress is truncated, not rounded: 0.999 shows 99%, so 100% appears only at a fraction
        // of exactly 1.
        QTest::newRow("0.999 is truncated") << 0.999 << QStringLiteral("正在下载 99%");
        // 0.29 * 100 in double is just under 29, so plain truncation of that product would print
        // 28; this row pins 29.
        QTest::newRow("0.29 is not 28") << 0.29 << QStringLiteral("正在下载 29%");
        QTest::newRow("1") << 1.0 << QStringLiteral("正在下载 100%");
    }
    void progressLabels()
    {
        QFETCH(double, fraction);
        QCOMPARE(downloadProgressLabel(fraction), fetched<QString>("text"));
    }

    // The presentation × state table: what the panel shows, as pure data.
    void viewState_data()
    {
        QTest::addColumn<UpdatePresentation>("presentation");
        QTest::addColumn<UpdatePanelSource::Snapshot>("snapshot");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("back");
        QTest::addColumn<int>("content");
        QTest::addColumn<QString>("detail"); // the download title, progress label or failure
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("error");

        // Gives the value streamed into each row the exact `UpdatePresentation` type of the
        // column.
        const auto P = [](UpdatePresentation p) { return p; };
        const MacRelease r = release(12);
        const QString version = QStringLiteral("1.4");
        using S = UpdatePanelSource::Snapshot;
        const S idle{State::idle(), {}, {}, version};
        const S checking{State::checking(), {}, {}, version};
        const S current{State::current(), {}, {}, version};
        const S available{State::available(r), r, {}, version};
        // 0.999 is chosen so the expected detail "正在下载 99%" also covers truncation here.
        const S downloading{State::downloading(0.999), r, {}, version};
        const S downloaded{
            State::downloaded(QUrl::fromLocalFile(QStringLiteral("/tmp/V.zip"))), r, {}, version};
        const S failed{
            State::failed(QStringLiteral("无法连接。")), {}, QStringLiteral("无法连接。"), version};
        // The state is still available while the error field carries a failure, as happens after a
        // failed download; the expected content is the download button, not the failure view.
        const S failedWithRelease{State::available(r), r, QStringLiteral("校验失败。"), version};

        // The download title that the manual and required presentations expect, built from the
        // 52.4 MB default size.
        const QString size = QStringLiteral("下载安装包（52.4 MB）");
        // An empty back column means the state has no back title, and an empty detail column means
        // the row does not check a detail.
        QTest::newRow("ordinary idle") << P(UpdatePresentation::ordinary) << idle << "发现新版本"
                                       << "关闭" << int(Content::check) << ""
                                       << "重新检查"
                                       << "";
        QTest::newRow("manual checking") << P(UpdatePresentation::manual) << checking << "检查更新"
                                         << "返回" << int(Content::checking) << ""
                                         << "重新检查"
                                         << "";
        // The required presentation has no back title, and its check button reads "重试" instead of
        // "重新检查".
        QTest::newRow("required current") << P(UpdatePresentation::required) << current << "需要更新 Veltrano"
                                          << "" << int(Content::current) << ""
                                          << "重试"
                                          << "";
        // The ordinary presentation titles the download "更新", while manual and required use the
        // sized text.
        QTest::newRow("ordinary available") << P(UpdatePresentation::ordinary) << available << "发现新版本"
                                            << "关闭" << int(Content::download) << "更新"
                                            << "重新检查"
                                            << "";
        QTest::newRow("manual available") << P(UpdatePresentation::manual) << available << "检查更新"
                                          << "返回" << int(Content::download) << size << "重新检查"
                                          << "";
        QTest::newRow("required available")
            << P(UpdatePresentation::required) << available << "需要更新 Veltrano"
            << "" << int(Content::download) << size << "重试"
            << "";
        QTest::newRow("manual downloading") << P(UpdatePresentation::manual) << downloading << "检查更新"
                                            << "返回" << int(Content::downloading) << "正在下载 99%"
                                            << "重新检查"
                                            << "";
        QTest::newRow("required downloaded")
            << P(UpdatePresentation::required) << downloaded << "需要更新 Veltrano"
            << "" << int(Content::downloaded) << ""
            << "重试"
            << "";
        QTest::newRow("failed without a release") << P(UpdatePresentation::manual) << failed << "检查更新"
                                                  << "返回" << int(Content::failed) << "无法连接。"
                                                  << "重新检查"
                                                  << "";
        // The error goes to the separate error column while the content stays on download, unlike
        // the row above, where the failure is itself the content.
        QTest::newRow("failed with a release")
            << P(UpdatePresentation::manual) << failedWithRelease << "检查更新"
            << "返回" << int(Content::download) << size << "重新检查"
            << "校验失败。";
    }
    void viewState()
    {
        QFETCH(UpdatePresentation, presentation);
        QFETCH(UpdatePanelSource::Snapshot, snapshot);
        // Pure computation: no widgets are built here.
        const UpdatePanelState view = UpdatePanelState::of(presentation, snapshot);
        QCOMPARE(view.title, fetched<QString>("title"));
        // `value_or` turns a missing back title into "", which matches the empty back column of
        // the required rows.
        QCOMPARE(view.backTitle.value_or(QString()), fetched<QString>("back"));
        // The required notice and the manual flag do not depend on the row; they follow from the
        // presentation alone.
        QCOMPARE(view.showsRequiredNotice, presentation == UpdatePresentation::required);
        QCOMPARE(view.versionLine, QStringLiteral("当前版本 1.4"));
        // The release line exists exactly when the snapshot carries an available release.
        QCOMPARE(view.releaseLine.has_value(), snapshot.available.has_value());
        if (snapshot.available)
            QCOMPARE(*view.releaseLine, QStringLiteral("可更新至 1.12"));
        QCOMPARE(int(view.content), fetched<int>("content"));
        // The detail column is checked only against the field the chosen content uses, so rows
        // with other contents can leave it empty.
        const QString detail = fetched<QString>("detail");
        if (view.content == Content::download)
            QCOMPARE(view.downloadTitle, detail);
        if (view.content == Content::downloading)
            QCOMPARE(view.progressLabel, detail);
        if (view.content == Content::failed)
            QCOMPARE(view.failure, detail);
        QCOMPARE(view.checkTitle, fetched<QString>("check"));
        QCOMPARE(view.checkIsManual, presentation == UpdatePresentation::manual);
        QCOMPARE(view.error.value_or(QString()), fetched<QString>("error"));
    }

    // The widgets show what the state says, in order.
    void panelShowsTheButtonsOfEachState_data()
    {
        QTest::addColumn<UpdatePresentation>("presentation");
        QTest::addColumn<UpdatePanelSource::Snapshot>("snapshot");
        QTest::addColumn<QStringList>("buttons");
        const MacRelease r = release(12);
        using S = UpdatePanelSource::Snapshot;
        const QString v = QStringLiteral("1.4");
        QTest::newRow("required has no back button")
            << UpdatePresentation::required << S{State::idle(), {}, {}, v} << QStringList{"重试"};
        QTest::newRow("ordinary available")
            << UpdatePresentation::ordinary << S{State::available(r), r, {}, v}
            << QStringList{"关闭", "更新"};
        QTest::newRow("downloaded") << UpdatePresentation::manual
                                    << S{State::downloaded(QUrl::fromLocalFile("/tmp/V.zip")), r, {}, v}
                                    << QStringList{"返回", "在访达中显示", "退出 Veltrano"};
        QTest::newRow("error under the download button")
            << UpdatePresentation::manual << S{State::available(r), r, QStringLiteral("下载失败。"), v}
            << QStringList{"返回", "下载安装包（52.4 MB）", "重新检查"};
        QTest::newRow("failed shows one check button")
            << UpdatePresentation::manual
            << S{State::failed(QStringLiteral("下载失败。")), {}, QStringLiteral("下载失败。"), v}
            << QStringList{"返回", "重新检查"};
    }
    void panelShowsTheButtonsOfEachState()
    {
        QFETCH(UpdatePresentation, presentation);
        FakeUpdatePanelSource model;
        // Assigned before the panel is built, so no `changed` signal is needed.
        model.state = fetched<UpdatePanelSource::Snapshot>("snapshot");
        MacUpdatePanel panel(model, presentation, {});
        // Gives a fixed size so the layout, and therefore the position order `visibleButtons`
        // relies on, is the same on every run.
        panel.resize(480, 420);
        panel.show();
        QCOMPARE(visibleButtons(panel), fetched<QStringList>("buttons"));
        QVERIFY(showsText(panel, QStringLiteral("当前版本 1.4")));
        // The notice label is visible only in the required presentation.
        QCOMPARE(showsText(panel, QStringLiteral("请更新后继续使用。")),
                 presentation == UpdatePresentation::required);
    }

    void checkButtonIsManualOnlyInTheManualPresentation_data()
    {
        QTest::addColumn<UpdatePresentation>("presentation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("manual");
        QTest::newRow("ordinary") << UpdatePresentation::ordinary << QStringLiteral("重新检查") << false;
        QTest::newRow("manual") << UpdatePresentation::manual << QStringLiteral("重新检查") << true;
        QTest::newRow("required retries automatically")
            << UpdatePresentation::required << QStringLiteral("重试") << false;
    }
    void checkButtonIsManualOnlyInTheManualPresentation()
    {
        FakeUpdatePanelSource model;
        // In the current state the panel shows the check button under the presentation's title
        // ("重试" or "重新检查").
        model.state.state = State::current();
        MacUpdatePanel panel(model, fetched<UpdatePresentation>("presentation"), {});
        panel.show();
        QPushButton *check = visibleButton(panel, fetched<QString>("title"));
        QVERIFY(check);
        QTest::mouseClick(check, Qt::LeftButton);
        // Exactly one check must have run, carrying the manual flag the row expects.
        QCOMPARE(model.checks, QList<bool>{fetched<bool>("manual")});
    }

    void buttonsCallTheirActions()
    {
        FakeUpdatePanelSource model;
        const MacRelease r = release(12);
        model.state = {State::available(r), r, {}, QStringLiteral("1.4")};
        int backs = 0;
        int quits = 0;
        QList<QUrl> revealed;
        // The actions are given in the order back, quit, reveal, matching the counters checked
        // below.
        MacUpdatePanel panel(model, UpdatePresentation::manual,
                             {[&backs] { ++backs; }, [&quits] { ++quits; },
                              [&revealed](const QUrl &url) { revealed.append(url); }});
        panel.show();
        QTest::mouseClick(visibleButton(panel, QStringLiteral("下载安装包（52.4 MB）")), Qt::LeftButton);
        QCOMPARE(model.downloads, QList<qint64>{12});

        // `set` emits `changed`; `QTRY_VERIFY` polls while the event loop runs until the panel
        // catches up.
        model.set({State::downloading(0.5), r, {}, QStringLiteral("1.4")});
        QTRY_VERIFY(showsText(panel, QStringLiteral("正在下载 50%")));
        // At a fraction of 0.5 the bar holds 500, so the bar keeps the fraction in thousandths.
        QCOMPARE(panel.findChild<QProgressBar *>()->value(), 500);

        // The path contains non-ASCII characters, so the URL must reach the reveal action
        // unchanged.
        const QUrl package = QUrl::fromLocalFile(QStringLiteral("/tmp/下载/Veltrano-macos-1.12.zip"));
        model.set({State::downloaded(package), r, {}, QStringLiteral("1.4")});
        QTRY_VERIFY(visibleButton(panel, QStringLiteral("在访达中显示")));
        QTest::mouseClick(visibleButton(panel, QStringLiteral("在访达中显示")), Qt::LeftButton);
        QCOMPARE(revealed, QList<QUrl>{package});
        QTest::mouseClick(visibleButton(panel, QStringLiteral("退出 Veltrano")), Qt::LeftButton);
        // The quit and back buttons come from the same downloaded state, so each click is counted
        // once.
        QCOMPARE(quits, 1);
        QTest::mouseClick(visibleButton(panel, QStringLiteral("返回")), Qt::LeftButton);
        QCOMPARE(backs, 1);
    }

    void releaseLineGoesWhenNoReleaseIsFound()
    {
        FakeUpdatePanelSource model;
        const MacRelease r = release(12);
        model.state = {State::available(r), r, {}, QStringLiteral("1.4")};
        MacUpdatePanel panel(model, UpdatePresentation::manual, {});
        panel.show();
        QVERIFY(showsText(panel, QStringLiteral("可更新至 1.12")));
        // Going from available to current with no release must remove the release line, while the
        // version line stays.
        model.set({State::current(), {}, {}, QStringLiteral("1.4")});
        QTRY_VERIFY(showsText(panel, QStringLiteral("当前没有可用更新。")));
        QVERIFY(!showsText(panel, QStringLiteral("可更新至 1.12")));
        QVERIFY(showsText(panel, QStringLiteral("当前版本 1.4")));
    }

    // The panel adds no margins of its own: in the sheet's 20 pt padding its header starts at the
    // padding and its divider spans the whole 380 pt.
    void panelTakesItsWholeWidth()
    {
        FakeUpdatePanelSource model;
        QWidget sheet;
        auto *layout = new QVBoxLayout(&sheet);
        // These 20 pt margins stand in for the sheet's padding, so every position below is offset
        // by 20.
        layout->setContentsMargins(20, 20, 20, 20);
        auto *panel = new MacUpdatePanel(model, UpdatePresentation::manual, {});
        panel->setFixedWidth(380);
        layout->addWidget(panel);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        auto *tile = panel->findChild<ui::IconTile *>();
        // The icon tile sitting exactly at the padding shows the panel adds no top or left margin.
        QCOMPARE(tile->mapTo(&sheet, QPoint()), QPoint(20, 20));
        auto *divider = panel->findChild<ui::Divider *>();
        QCOMPARE(divider->mapTo(&sheet, QPoint()).x(), 20);
        QCOMPARE(divider->width(), 380);
        auto *back = visibleButton(*panel, QStringLiteral("返回"));
        // The back button's right edge is at 20 + 380 = 400, so the header reaches the panel's
        // right side with no inset.
        QCOMPARE(back->mapTo(&sheet, QPoint(back->width(), 0)).x(), 20 + 380);
    }

    void screenshots()
    {
        const MacRelease r = release(12);
        const QString v = QStringLiteral("1.4");
        using S = UpdatePanelSource::Snapshot;
        // Each entry is a screenshot name, a presentation and a snapshot, covering every content
        // plus the error-under-download and required cases.
        const QList<std::tuple<const char *, UpdatePresentation, S>> states{
            {"update-ordinary-available", UpdatePresentation::ordinary, S{State::available(r), r, {}, v}},
            {"update-manual-checking", UpdatePresentation::manual, S{State::checking(), {}, {}, v}},
            {"update-manual-current", UpdatePresentation::manual, S{State::current(), {}, {}, v}},
            {"update-manual-available", UpdatePresentation::manual, S{State::available(r), r, {}, v}},
            {"update-manual-downloading", UpdatePresentation::manual, S{State::downloading(0.42), r, {}, v}},
            {"update-manual-downloaded", UpdatePresentation::manual,
             S{State::downloaded(QUrl::fromLocalFile("/tmp/V.zip")), r, {}, v}},
            {"update-manual-failed", UpdatePresentation::manual,
             S{State::failed(QStringLiteral("无法连接更新服务器。")),
               {},
               QStringLiteral("无法连接更新服务器。"),
               v}},
            {"update-manual-error", UpdatePresentation::manual,
             S{State::available(r), r, QStringLiteral("安装包校验失败。"), v}},
            {"update-required-available", UpdatePresentation::required, S{State::available(r), r, {}, v}},
        };
        for (const auto &[name, presentation, snapshot] : states) {
            FakeUpdatePanelSource model;
            model.state = snapshot;
            // As the update sheet shows it: 380 wide in 20 pt of padding.
            QWidget sheet;
            auto *layout = new QVBoxLayout(&sheet);
            layout->setContentsMargins(20, 20, 20, 20);
            auto *panel = new MacUpdatePanel(model, presentation, {});
            panel->setFixedWidth(380);
            // Top alignment keeps the panel at its natural height instead of stretching it to fill
            // the sheet.
            layout->addWidget(panel, 0, Qt::AlignTop);
            // The width is 380 + 2 × 20 = 420, and the height comes from the size hint, so each
            // picture fits its state's content.
            sheet.resize(420, sheet.sizeHint().height());
            sheet.show();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            // Each state must produce four saved screenshots under its name.
            QCOMPARE(ui::saveScreenshots(&sheet, QString::fromLatin1(name)).size(), 4);
        }
    }
};

// Runs each private slot as a test, feeding the slots that have a `_data` partner once per data
// row.
QTEST_MAIN(UpdatePanelTest)
#include "tst_update_panel.moc"
