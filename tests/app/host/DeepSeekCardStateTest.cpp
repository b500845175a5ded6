/*
 * Pins the card state's decision table: each row starts from base inputs, changes a few fields,
 * and names the kind, message and connected label the constructor must pick. The rows run from the
 * strongest rule down, each setting a lower rule's condition too, so it shows which one wins. The
 * last test shows equality compares the kind and both optional payloads.
 */
#include "app/host/DeepSeekCardState.h"

#include <QTest>

using namespace veltrano;
using Kind = DeepSeekCardState::Kind;
using Inputs = DeepSeekCardState::Inputs;

// Registered so QTest data columns can hold the state and its inputs.
Q_DECLARE_METATYPE(DeepSeekCardState)
Q_DECLARE_METATYPE(Inputs)

namespace {

// Builds a profile entry from an id and a status word, as the rows pass them.
DeepSeekProfileStatus profile(const char *id, const char *status)
{
    DeepSeekProfileStatus entry;
    entry.id = QString::fromUtf8(id);
    entry.status = QString::fromUtf8(status);
    return entry;
}

// Signed in, running, switched on, nothing else: the base every row changes.
Inputs base()
{
    // Every other field keeps its default.
    Inputs inputs;
    inputs.signedIn = true;
    inputs.enabled = true;
    return inputs;
}

} // namespace

class DeepSeekCardStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decision_data()
    {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<DeepSeekCardState>("expected");
        // The issue text the failing rows carry, and the two connected labels expected: one when
        // only the web profile is ready, one when web and acp both are.
        const QString failure = QStringLiteral("准备失败。");
        const QString web = QStringLiteral("网页版已连接");
        const QString any = QStringLiteral("已连接");

        Inputs off = base();
        off.enabled = false;
        off.signedIn = false;
        off.paused = true;
        off.issue = failure;
        // Switched off wins over everything, even with a failure and signed out.
        QTest::newRow("off beats signed out, paused, failing")
            << off << DeepSeekCardState::make(Kind::stopped);

        Inputs signedOut = base();
        signedOut.signedIn = false;
        signedOut.paused = true;
        // Signed out ranks above paused.
        QTest::newRow("signed out and paused") << signedOut << DeepSeekCardState::make(Kind::signIn);

        Inputs paused = base();
        paused.paused = true;
        paused.needsDesktop = true;
        // Paused ranks above needing the desktop application.
        QTest::newRow("paused") << paused << DeepSeekCardState::make(Kind::paused);

        Inputs desktop = base();
        desktop.needsDesktop = true;
        desktop.issue = failure;
        desktop.profiles = {profile("web", "ready"), profile("acp", "setup")};
        // Needing the desktop ranks above the failure, and the label still comes from the ready
        // web profile while acp is only set up.
        QTest::newRow("desktop pending, web ready")
            << desktop << DeepSeekCardState::make(Kind::desktopPending, std::nullopt, web);

        Inputs failed = base();
        failed.issue = failure;
        failed.profiles = {profile("web", "ready"), profile("acp", "ready")};
        // A failure carries its message and the label for web and acp both ready.
        QTest::newRow("failed, web and acp ready")
            << failed << DeepSeekCardState::make(Kind::failed, failure, any);

        Inputs failedAlone = base();
        failedAlone.issue = failure;
        failedAlone.profiles = {profile("web", "wakeable")};
        // "wakeable" is not ready, so no label is set.
        QTest::newRow("failed, none ready")
            << failedAlone << DeepSeekCardState::make(Kind::failed, failure, std::nullopt);

        Inputs connected = base();
        connected.preparing = true;
        connected.profiles = {profile("headless", "ready")};
        // A ready profile counts as connected even while preparing.
        QTest::newRow("ready while preparing") << connected << DeepSeekCardState::make(Kind::connected);

        Inputs preparing = base();
        preparing.preparing = true;
        preparing.desktopPrepared = true;
        // Preparing ranks above a desktop already prepared.
        QTest::newRow("preparing") << preparing << DeepSeekCardState::make(Kind::preparing);

        Inputs prepared = base();
        prepared.desktopPrepared = true;
        // A prepared desktop with no runtime and no profiles is available.
        QTest::newRow("desktop prepared, no runtime") << prepared << DeepSeekCardState::make(Kind::available);

        Inputs wakeable = base();
        wakeable.profiles = {profile("web", "setup"), profile("acp", "wakeable")};
        // A wakeable profile is enough for available.
        QTest::newRow("wakeable") << wakeable << DeepSeekCardState::make(Kind::available);

        Inputs waiting = base();
        waiting.hasRuntime = true;
        waiting.profiles = {profile("web", "setup")};
        // Set up but not ready waits when a runtime exists, and is missing without one.
        QTest::newRow("setup with runtime") << waiting << DeepSeekCardState::make(Kind::waiting);

        Inputs missing = base();
        missing.profiles = {profile("web", "setup")};
        QTest::newRow("setup without runtime") << missing << DeepSeekCardState::make(Kind::missing);

        Inputs letterCase = base();
        letterCase.profiles = {profile("web", "Ready"), profile("acp", "WAKEABLE")};
        // "Ready" and "WAKEABLE" match neither word, so the state falls through to missing.
        QTest::newRow("status words compare exactly") << letterCase << DeepSeekCardState::make(Kind::missing);

        Inputs caseLabel = base();
        caseLabel.issue = failure;
        caseLabel.profiles = {profile("web", "Ready")};
        // The label test is exact too: a "Ready" profile gives a failure with no label.
        QTest::newRow("label ignores a differently cased status")
            << caseLabel << DeepSeekCardState::make(Kind::failed, failure, std::nullopt);
    }

    void decision()
    {
        QFETCH(Inputs, inputs);
        QFETCH(DeepSeekCardState, expected);
        const DeepSeekCardState state(inputs);
        // Field-by-field comparisons come first, so a failing row names the differing field before
        // the overall equality check.
        QCOMPARE(int(state.kind()), int(expected.kind()));
        QCOMPARE(state.message(), expected.message());
        QCOMPARE(state.connectedLabel(), expected.connectedLabel());
        QVERIFY(state == expected);
    }

    void equalityIsByCaseAndPayload()
    {
        QVERIFY(DeepSeekCardState::make(Kind::failed, QStringLiteral("a")) !=
                DeepSeekCardState::make(Kind::failed, QStringLiteral("b")));
        // An absent label differs from a present one of the same kind.
        QVERIFY(DeepSeekCardState::make(Kind::desktopPending, std::nullopt, QStringLiteral("已连接")) !=
                DeepSeekCardState::make(Kind::desktopPending));
        QVERIFY(DeepSeekCardState::make(Kind::waiting) == DeepSeekCardState::make(Kind::waiting));
    }
};

QTEST_GUILESS_MAIN(DeepSeekCardStateTest)
#include "DeepSeekCardStateTest.moc"
