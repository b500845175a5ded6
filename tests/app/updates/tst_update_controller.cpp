/*
 * Drives MacUpdateController through its check, download, startup-gate, refresh and prompt-counter
 * paths with no network, no real time and a throwaway settings file. ScriptedReleaseSource answers
 * only when a test tells it to, FakeClock moves time only on advance, and UserDefaults writes into
 * a QTemporaryDir. Each fetch or download the controller starts suspends until the test calls
 * answer, failFetch, finishDownload or failDownload, so a test can read the controller's state in
 * the middle of every request. Tests first wait with QTRY_VERIFY for the request to be pending,
 * because answering one that is not yet waiting aborts the run.
 */
#include "ReleaseManifest.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include "app/updates/core/MacUpdateController.h"
#include "app/updates/core/ReleaseSource.h"
#include "platform/Errors.h"
#include "platform/UserDefaults.h"
#include "shared/AppError.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
using namespace std::chrono_literals;
using Kind = MacUpdateController::State::Kind;
using State = MacUpdateController::State;

namespace {

const QString kRelay = QStringLiteral("https://updates.example");
// The defaults key holds the relay verbatim; it stores the cached manifest, and with the suffixes
// .seen and .prompted it also names the two counters read in promptCode and
// countersOnlyGrowAndPersist.
const QString kKey = QStringLiteral("Veltrano.update.macos.https://updates.example");
// Two distinct 64-character digests: A is the default, B marks the same version republished with
// other contents.
const QString kDigestA = QString(64, QLatin1Char('a'));
const QString kDigestB = QString(64, QLatin1Char('b'));

// Every release here uses kRelay, so only code, minimum and digest vary between cases; with
// installed build 10, release(11, 11) is what makes isRequired true below.
MacRelease release(qint64 code, std::optional<qint64> minimum = {}, const QString &digest = kDigestA)
{
    return test::manifestRelease(code, kRelay, 100, minimum, digest);
}

// Releases and packages as the test scripts them: every fetch and download waits until the test
// answers it.
class ScriptedReleaseSource final : public ReleaseSource {
public:
    explicit ScriptedReleaseSource(QString folder) : m_folder(std::move(folder)) {}

    // Counted on entry, before the suspension, so they count requests started rather than requests
    // answered.
    int fetches = 0;
    int downloads = 0;

    // After the wake, a scripted failure is thrown and cleared through exchange, so it hits one
    // request only; otherwise the scripted release is returned and cleared, so the next fetch
    // returns nullopt unless answer is called again.
    QCoro::Task<std::optional<MacRelease>> fetch(QString relay, std::stop_token stop) override
    {
        ++fetches;
        m_relay = relay;
        co_await wait(m_fetch, stop);
        if (m_failure)
            throw AppError(*std::exchange(m_failure, std::nullopt));
        co_return std::exchange(m_release, std::nullopt);
    }
    QString downloadsFolder() override { return m_folder; }
    // The progress callback is kept only while the download is suspended and dropped afterwards,
    // so report may be called only while downloadPending is true.
    QCoro::Task<QUrl> download(MacRelease, QString folder, Progress progress, std::stop_token stop) override
    {
        ++downloads;
        m_downloadFolder = folder;
        m_progress = std::move(progress);
        co_await wait(m_download, stop);
        m_progress = nullptr;
        if (m_failure)
            throw AppError(*std::exchange(m_failure, std::nullopt));
        // m_saved is not cleared, so a later download returns the same URL unless finishDownload
        // sets a new one.
        co_return m_saved;
    }

    // True only from the moment a request reaches wait until its frame ends, whether by a wake or
    // by cancellation.
    bool fetchPending() const { return m_fetch != nullptr; }
    bool downloadPending() const { return m_download != nullptr; }
    const QString &relay() const { return m_relay; }
    const QString &downloadFolder() const { return m_downloadFolder; }

    void answer(std::optional<MacRelease> release)
    {
        m_release = std::move(release);
        wake(m_fetch);
    }
    void failFetch(const QString &message)
    {
        m_failure = message;
        wake(m_fetch);
    }
    void report(double fraction) { m_progress(fraction); }
    void finishDownload(QUrl saved)
    {
        m_saved = std::move(saved);
        wake(m_download);
    }
    void failDownload(const QString &message)
    {
        m_failure = message;
        wake(m_download);
    }

private:
    // Publishes the address of a Suspension that lives in the coroutine frame; the Clear guard
    // resets the slot when that frame ends for any reason, including its destruction with the
    // controller, so the pending flags turn false and wake never reaches a dead frame.
    static QCoro::Task<void> wait(Suspension *&slot, std::stop_token stop)
    {
        Suspension suspension(stop);
        slot = &suspension;
        struct Clear {
            Suspension *&slot;
            ~Clear() { slot = nullptr; }
        } clear{slot};
        co_await suspension.wait();
    }
    // Aborting here makes a test that answers before the controller asked fail at once instead of
    // losing the answer.
    static void wake(Suspension *slot)
    {
        if (!slot)
            qFatal("nothing waits for that answer");
        slot->wake();
    }

    QString m_folder;
    QString m_relay;
    QString m_downloadFolder;
    Suspension *m_fetch = nullptr;
    Suspension *m_download = nullptr;
    std::optional<MacRelease> m_release;
    // Shared by fetch and download: whichever request is woken next throws it. The failFetch and
    // failDownload methods each set it and wake their own request straight away, so the two
    // requests never take each other's message.
    std::optional<QString> m_failure;
    QUrl m_saved;
    Progress m_progress;
};

// One controller with its defaults file, fake clock and scripted source.
struct Fixture {
    // Declared first because defaults and source are built from its path, and members are
    // constructed in declaration order.
    QTemporaryDir directory;
    UserDefaults defaults{directory.filePath(QStringLiteral("defaults.json"))};
    test::FakeClock clock;
    ScriptedReleaseSource source{directory.path()};
    // Declared last so it is destroyed first, while the defaults, clock and source it was given
    // still exist.
    std::unique_ptr<MacUpdateController> controller;

    // Stores `cached` as the last fetched manifest, then makes the controller.
    MacUpdateController &make(std::optional<qint64> installed, std::optional<MacRelease> cached = {})
    {
        // The cache is written before the controller is built, because the tests expect the cached
        // release to decide the state right after construction.
        if (cached)
            defaults.setData(kKey, *cached->cacheData());
        // A nullopt installed build turns updates off, as installedUnknownTurnsUpdatesOff shows.
        controller = std::make_unique<MacUpdateController>(kRelay, defaults, installed,
                                                           QStringLiteral("1.10"), clock, source);
        return *controller;
    }
    // Reads back what the controller left in the defaults; nullopt once the controller removed the
    // entry, as after a check that found no release.
    std::optional<qint64> cachedCode() const
    {
        const auto data = defaults.dataValue(kKey);
        if (!data)
            return std::nullopt;
        return MacRelease::cached(*data, kRelay).versionCode;
    }
};

// The four ways checkTransitions ends a fetch, against installed build 10: release 12, no release,
// release 10, or a thrown failure.
enum class Answer { newer, none, notAbove, failure };

} // namespace

// Required so Answer can be a column in addColumn and read back with QFETCH.
Q_DECLARE_METATYPE(Answer)

class UpdateControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each answer is run with and without cached release 11; 0 means "none" in the qint64 columns.
    // Example: with 11 known, a failed check keeps state available with release 11, still reports
    // the error, and leaves 11 cached; with nothing known the same failure gives failed and
    // nothing cached.
    void checkTransitions_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<qint64>("available"); // 0: none
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("cached"); // 0: removed
        for (const bool known : {false, true}) {
            const char *prefix = known ? "release known, " : "nothing known, ";
            const qint64 before = known ? 11 : 0;
            QTest::addRow("%snewer release", prefix)
                << known << Answer::newer << Kind::available << qint64(12) << QString() << qint64(12);
            QTest::addRow("%sno release", prefix)
                << known << Answer::none << Kind::current << qint64(0) << QString() << qint64(0);
            // Every fetched release is cached, also one that is not above the installed build.
            QTest::addRow("%srelease not above installed", prefix)
                << known << Answer::notAbove << Kind::current << qint64(0) << QString() << qint64(10);
            QTest::addRow("%sfailure", prefix)
                << known << Answer::failure << (known ? Kind::available : Kind::failed) << before
                << QStringLiteral("检查更新失败（HTTP 500）。") << before;
        }
    }
    void checkTransitions()
    {
        QFETCH(bool, known);
        QFETCH(Answer, answer);
        QFETCH(Kind, kind);
        QFETCH(qint64, available);
        QFETCH(QString, error);
        QFETCH(qint64, cached);
        Fixture f;
        MacUpdateController &c = f.make(10, known ? std::optional(release(11)) : std::nullopt);
        QSignalSpy changed(&c, &MacUpdateController::changed);

        // With a release already known, an automatic check leaves the state available during the
        // fetch instead of showing checking.
        c.check(false);
        QCOMPARE(c.state().kind(), known ? Kind::available : Kind::checking);
        // QTRY_VERIFY spins the event loop until the fetch coroutine has reached its suspension.
        QTRY_VERIFY(f.source.fetchPending());
        QCOMPARE(f.source.relay(), kRelay);
        switch (answer) {
        case Answer::newer: f.source.answer(release(12)); break;
        case Answer::none: f.source.answer(std::nullopt); break;
        case Answer::notAbove: f.source.answer(release(10)); break;
        case Answer::failure: f.source.failFetch(QStringLiteral("检查更新失败（HTTP 500）。")); break;
        }
        QCOMPARE(c.state().kind(), kind);
        QCOMPARE(c.available() ? c.available()->versionCode : 0, available);
        if (kind == Kind::available)
            QVERIFY(c.state().release() == c.available());
        if (kind == Kind::failed)
            QCOMPARE(c.state().message(), error);
        // The error is reported through error() even when the state stays available, so the
        // message is not lost on the known-release rows.
        QCOMPARE(c.error().value_or(QString()), error);
        QCOMPARE(f.cachedCode().value_or(0), cached);
        QVERIFY(!changed.isEmpty());
    }

    // With no installed build, nothing starts: the state stays idle, both gates run their actions
    // at once with no sleeper, and only a manual check turns into failed.
    void installedUnknownTurnsUpdatesOff()
    {
        Fixture f;
        MacUpdateController &c = f.make(std::nullopt, release(11));
        QCOMPARE(c.state().kind(), Kind::idle); // the cache is not even read
        c.check(false);
        QCOMPARE(c.state().kind(), Kind::idle);
        bool ran = false;
        c.whenStartupAgentReady([&ran] { ran = true; });
        QVERIFY(ran);
        int interactive = 0;
        c.whenInteractiveReady(true, [&interactive] { ++interactive; });
        QCOMPARE(interactive, 1);
        QVERIFY(!c.isWaiting());
        QCOMPARE(f.clock.sleepers(), 0);
        c.check(true);
        QVERIFY(c.state() == State::failed(QStringLiteral("无法读取当前版本号。")));
    }

    void downloadKeepsDownloadedWhileTheFileExists()
    {
        Fixture f;
        MacUpdateController &c = f.make(10, release(11));
        c.download(release(11));
        QVERIFY(c.state() == State::downloading(0));
        QTRY_VERIFY(f.source.downloadPending());
        QCOMPARE(f.source.downloadFolder(), f.directory.path());
        // Ignored while the first download runs; downloads stays at 1 below.
        c.download(release(11)); // one download at a time
        f.source.report(0.5);
        QVERIFY(c.state() == State::downloading(0.5));
        // Progress only moves forward: 0.4 after 0.5 leaves 0.5.
        f.source.report(0.4); // late reports never move the state back
        QVERIFY(c.state() == State::downloading(0.5));
        const QString saved = f.directory.filePath(QStringLiteral("Veltrano-macos-1.11.zip"));
        // The file has to exist on disk, because the downloaded state survives a later check only
        // while the package is there.
        test::writeFile(saved, "zip");
        f.source.finishDownload(QUrl::fromLocalFile(saved));
        QVERIFY(c.state() == State::downloaded(QUrl::fromLocalFile(saved)));
        QCOMPARE(f.source.downloads, 1);

        // The same release again: still downloaded.
        c.check(false);
        QTRY_VERIFY(f.source.fetchPending());
        f.source.answer(release(11));
        QVERIFY(c.state() == State::downloaded(QUrl::fromLocalFile(saved)));
        // The user deleted the package: available again.
        QVERIFY(QFile::remove(saved));
        c.check(false);
        QTRY_VERIFY(f.source.fetchPending());
        f.source.answer(release(11));
        QVERIFY(c.state() == State::available(release(11)));
    }

    // A download for a release other than the known one (12 against 11) changes nothing.
    void downloadIgnoredForAnotherRelease()
    {
        Fixture f;
        MacUpdateController &c = f.make(10, release(11));
        c.download(release(12));
        QVERIFY(c.state() == State::available(release(11)));
    }

    // A check that ends during a download updates available() to the republished release but
    // leaves the state alone; when the download ends, it was for the old digest, so the state
    // falls back to available with the new release instead of downloaded.
    void digestRepublishedDuringDownload()
    {
        Fixture f;
        MacUpdateController &c = f.make(10, release(11));
        c.download(release(11));
        QTRY_VERIFY(f.source.downloadPending());
        c.check(false);
        QTRY_VERIFY(f.source.fetchPending());
        f.source.answer(release(11, {}, kDigestB));
        // A check during a download changes what is known, never the state.
        QVERIFY(c.state() == State::downloading(0));
        QVERIFY(c.available() == release(11, {}, kDigestB));
        f.source.finishDownload(QUrl::fromLocalFile(f.directory.filePath(QStringLiteral("p.zip"))));
        QVERIFY(c.state() == State::available(release(11, {}, kDigestB)));
    }

    // withdrawn means a check returned no release before the download ended. Whatever the
    // download's outcome, nothing known then means current; only a failure with release 11 still
    // known shows available plus the failure message.
    void downloadEnds_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("withdrawn"); // a check found no release during the download
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("error");
        const QString failure = QStringLiteral("下载文件校验失败，请重新下载。");
        QTest::newRow("fails, release known") << false << false << Kind::available << failure;
        QTest::newRow("fails, release withdrawn") << false << true << Kind::current << QString();
        QTest::newRow("succeeds, release withdrawn") << true << true << Kind::current << QString();
        QTest::newRow("succeeds") << true << false << Kind::downloaded << QString();
    }
    void downloadEnds()
    {
        QFETCH(bool, succeeds);
        QFETCH(bool, withdrawn);
        QFETCH(Kind, kind);
        QFETCH(QString, error);
        Fixture f;
        MacUpdateController &c = f.make(10, release(11));
        c.download(release(11));
        QTRY_VERIFY(f.source.downloadPending());
        if (withdrawn) {
            c.check(false);
            QTRY_VERIFY(f.source.fetchPending());
            f.source.answer(std::nullopt);
            QCOMPARE(c.state().kind(), Kind::downloading);
        }
        f.source.report(0.3);
        if (succeeds)
            f.source.finishDownload(QUrl::fromLocalFile(f.directory.filePath(QStringLiteral("p.zip"))));
        else
            f.source.failDownload(QStringLiteral("下载文件校验失败，请重新下载。"));
        QCOMPARE(c.state().kind(), kind);
        QCOMPARE(c.error().value_or(QString()), error);
        if (kind == Kind::available)
            QVERIFY(c.state().release() == release(11));
        // Another download may start now.
        if (!withdrawn) {
            c.download(release(11));
            QTRY_COMPARE(f.source.downloads, 2);
        }
    }

    // After the release is withdrawn and the next check fails, the state is failed; progress from
    // the still-running download is dropped, and its later failure leaves current because nothing
    // is known.
    void failedCheckDuringDownloadWithNothingKnown()
    {
        Fixture f;
        MacUpdateController &c = f.make(10, release(11));
        c.download(release(11));
        QTRY_VERIFY(f.source.downloadPending());
        c.check(false);
        QTRY_VERIFY(f.source.fetchPending());
        f.source.answer(std::nullopt); // withdrawn: nothing known any more
        c.check(false);
        QTRY_VERIFY(f.source.fetchPending());
        f.source.failFetch(QStringLiteral("更新信息无效，请稍后重试。"));
        QVERIFY(c.state() == State::failed(QStringLiteral("更新信息无效，请稍后重试。")));
        f.source.report(0.5); // dropped: no longer downloading
        QCOMPARE(c.state().kind(), Kind::failed);
        f.source.failDownload(QStringLiteral("下载中断，请重新下载。"));
        QCOMPARE(c.state().kind(), Kind::current);
    }

    // Two ways to open the startup gate: the check finishes, or 3 s pass on the fake clock.
    void gateRunsHeldActionsOnce_data()
    {
        QTest::addColumn<bool>("byCheck"); // the check ends first, else the 3 s pass
        QTest::newRow("check ends first") << true;
        QTest::newRow("3 s pass first") << false;
    }
    void gateRunsHeldActionsOnce()
    {
        QFETCH(bool, byCheck);
        Fixture f;
        MacUpdateController &c = f.make(10);
        QStringList ran;
        c.whenInteractiveReady(false, [&ran] { ran << QStringLiteral("first"); });
        QVERIFY(c.isWaiting());
        QVERIFY(c.blocksInteraction());
        f.clock.advance(1s);
        c.whenInteractiveReady(true, [&ran] { ran << QStringLiteral("second"); });
        f.clock.advance(1s);
        c.whenStartupAgentReady([&ran] { ran << QStringLiteral("agent"); });
        // One sleep serves all three actions, timed from the first request: 1 s + 1 s have passed
        // here, so 999 ms more reaches 2.999 s with nothing run, and the final 1 ms reaches 3 s.
        QCOMPARE(f.clock.sleepers(), 1); // one gate for all three, started by the first
        QTRY_VERIFY(f.source.fetchPending());
        QCOMPARE(f.source.fetches, 1);
        QVERIFY(ran.isEmpty());

        if (byCheck) {
            f.source.answer(release(11));
            // Ending the check also cancels the gate's sleep, so no sleeper is left behind.
            QCOMPARE(f.clock.sleepers(), 0); // the gate's wait ended with it
        } else {
            f.clock.advance(999ms);
            QVERIFY(ran.isEmpty());
            f.clock.advance(1ms);
        }
        // Held actions run in the order they were handed in.
        QCOMPARE(ran,
                 QStringList({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("agent")}));
        QVERIFY(!c.isWaiting());
        // When time opened the gate, the check's later end must not run the actions again.
        if (!byCheck) {
            f.source.answer(release(11));
            QCOMPARE(ran.size(), 3); // run once
        }
        // The gate is open now: an action runs at once.
        c.whenInteractiveReady(false, [&ran] { ran << QStringLiteral("later"); });
        QCOMPARE(ran.last(), QStringLiteral("later"));
    }

    void requiredUpdateDropsTheStartupAction_data()
    {
        QTest::addColumn<bool>("requiredAtStart");
        QTest::newRow("required by the cache") << true;
        QTest::newRow("required by the check") << false;
    }
    // A required release from the cache skips the waiting state, but the check still runs. Whether
    // required from the start or only after the check, the interactive action runs and the
    // startup-agent action never does.
    void requiredUpdateDropsTheStartupAction()
    {
        QFETCH(bool, requiredAtStart);
        Fixture f;
        MacUpdateController &c = f.make(10, requiredAtStart ? std::optional(release(11, 11)) : std::nullopt);
        QCOMPARE(c.isRequired(), requiredAtStart);
        bool agent = false;
        bool interactive = false;
        c.whenStartupAgentReady([&agent] { agent = true; });
        c.whenInteractiveReady(false, [&interactive] { interactive = true; });
        // A required update never shows the waiting state, but the check still runs.
        QCOMPARE(c.isWaiting(), !requiredAtStart);
        QTRY_VERIFY(f.source.fetchPending());
        f.source.answer(release(11, 11));
        QVERIFY(c.isRequired());
        QVERIFY(c.blocksInteraction());
        QVERIFY(interactive);
        QVERIFY(!agent);
    }

    // Calling setActive(true) twice starts one refresh loop, with one sleeper. The next fetch
    // comes 60 s after the previous one ended. setActive(false) cancels the sleep, and
    // reactivating starts a fetch at once.
    void refreshLoop()
    {
        Fixture f;
        MacUpdateController &c = f.make(10);
        c.setActive(true);
        c.setActive(true);
        QTRY_VERIFY(f.source.fetchPending());
        QCOMPARE(f.clock.sleepers(), 1);
        f.source.answer(std::nullopt);
        QCOMPARE(f.source.fetches, 1);

        f.clock.advance(60s);
        QTRY_VERIFY(f.source.fetchPending());
        QCOMPARE(f.source.fetches, 2);
        f.source.answer(std::nullopt);
        QCOMPARE(f.clock.sleepers(), 1);

        c.setActive(false);
        QCOMPARE(f.clock.sleepers(), 0);
        c.setActive(true);
        QTRY_VERIFY(f.source.fetchPending());
        QCOMPARE(f.source.fetches, 3);
        QCOMPARE(f.clock.sleepers(), 1);
        f.source.answer(std::nullopt);
    }

    // With seen 12 and prompted 15, a code must be above 15 to be prompted: 14 gives none, 16
    // gives 16. Waiting after beginInteractive or a required release (minimum 16) also give none;
    // unread holds in every row because every code is above seen 12.
    void promptCode_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<std::optional<qint64>>("minimum");
        QTest::addColumn<std::optional<qint64>>("expected");
        const std::optional<qint64> none;
        QTest::newRow("between seen and prompted") << qint64(14) << false << none << none;
        QTest::newRow("above both") << qint64(16) << false << none << std::optional<qint64>(16);
        QTest::newRow("while waiting") << qint64(16) << true << none << none;
        QTest::newRow("while required") << qint64(16) << false << std::optional<qint64>(16) << none;
    }
    void promptCode()
    {
        QFETCH(qint64, code);
        QFETCH(bool, waiting);
        QFETCH(std::optional<qint64>, minimum);
        QFETCH(std::optional<qint64>, expected);
        Fixture f;
        f.defaults.setInteger(kKey + QStringLiteral(".seen"), 12);
        f.defaults.setInteger(kKey + QStringLiteral(".prompted"), 15);
        MacUpdateController &c = f.make(10, release(code, minimum));
        if (waiting)
            c.beginInteractive();
        QVERIFY(c.ordinaryPromptCode() == expected);
        QVERIFY(c.unread());
    }

    // markPrompted(5) after 11 leaves 11, since both counters only rise; markSeen raises seen to
    // the known 11. Both values are then read back from a fresh UserDefaults on the same file.
    void countersOnlyGrowAndPersist()
    {
        Fixture f;
        MacUpdateController &c = f.make(10, release(11));
        QVERIFY(c.unread());
        QCOMPARE(c.ordinaryPromptCode(), std::optional<qint64>(11));
        c.markPrompted(11);
        QCOMPARE(c.ordinaryPromptCode(), std::optional<qint64>());
        c.markPrompted(5);
        c.markSeen();
        QVERIFY(!c.unread());
        // Keys kept verbatim, "://" included, in the file itself.
        const UserDefaults reread(f.defaults.filePath());
        QCOMPARE(reread.integerValue(kKey + QStringLiteral(".seen")), std::optional<qint64>(11));
        QCOMPARE(reread.integerValue(kKey + QStringLiteral(".prompted")), std::optional<qint64>(11));
    }

    // A manual check while an automatic one runs shares its fetch (fetches stays 1), raises seen
    // to the known 11 at once and to 12 when the fetch ends. The next automatic check does not
    // mark seen, so release 13 is unread.
    void manualCheckDuringAutomaticMarksSeenTwice()
    {
        Fixture f;
        MacUpdateController &c = f.make(10, release(11));
        c.check(false);
        QTRY_VERIFY(f.source.fetchPending());
        c.check(true);
        QVERIFY(!c.unread()); // seen raised at once to the known release
        f.source.answer(release(12));
        QVERIFY(!c.unread()); // and again to the one the running check found
        QCOMPARE(f.defaults.integerValue(kKey + QStringLiteral(".seen")), std::optional<qint64>(12));
        QCOMPARE(f.source.fetches, 1);
        // The request is not carried into the next check.
        c.check(false);
        QTRY_VERIFY(f.source.fetchPending());
        f.source.answer(release(13));
        QVERIFY(c.unread());
    }

    // A check finding no release lifts the requirement, sets current and deletes the cached
    // manifest.
    void noReleaseLiftsARequiredUpdate()
    {
        Fixture f;
        MacUpdateController &c = f.make(10, release(11, 11));
        QVERIFY(c.isRequired());
        c.check(false);
        QTRY_VERIFY(f.source.fetchPending());
        f.source.answer(std::nullopt);
        QVERIFY(!c.isRequired());
        QCOMPARE(c.state().kind(), Kind::current);
        QVERIFY(!f.defaults.contains(kKey));
    }

    // With a fetch, a download and the refresh sleep all running, destroying the controller must
    // end every request and sleep, which the Clear guard in wait makes visible as both pending
    // flags turning false.
    void destroyedWhileBusy()
    {
        // Every task ends with the controller; nothing it left behind touches it afterwards.
        Fixture f;
        MacUpdateController &c = f.make(10, release(11));
        c.setActive(true);
        c.beginInteractive();
        c.download(release(11));
        QTRY_VERIFY(f.source.fetchPending() && f.source.downloadPending());
        f.controller.reset();
        QVERIFY(!f.source.fetchPending());
        QVERIFY(!f.source.downloadPending());
        QCOMPARE(f.clock.sleepers(), 0);
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(UpdateControllerTest)
#include "tst_update_controller.moc"
