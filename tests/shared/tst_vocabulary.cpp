#include "shared/Agent.h"
#include "shared/DeepSeekPreparation.h"
#include "shared/DeepSeekProfile.h"

#include <QTest>

using namespace veltrano;

class VocabularyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void agentsFromStrings_data();
    void agentsFromStrings();
    void profilesFromStrings_data();
    void profilesFromStrings();
    void agentDetails();
    void preparationEquality();
};

void VocabularyTest::agentsFromStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("agent"); // -1: none
    QTest::newRow("codex") << "codex" << int(Agent::codex);
    QTest::newRow("claude") << "claude" << int(Agent::claude);
    QTest::newRow("deepseek") << "deepseek" << int(Agent::deepseek);
    QTest::newRow("label is not an id") << "Codex" << -1;
    QTest::newRow("empty") << "" << -1;
}

void VocabularyTest::agentsFromStrings()
{
    QFETCH(QString, text);
    QFETCH(int, agent);
    const auto parsed = agentFromString(text);
    QCOMPARE(parsed ? int(*parsed) : -1, agent);
    if (parsed)
        QCOMPARE(toString(*parsed), text);
}

void VocabularyTest::profilesFromStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("profile");
    QTest::newRow("sdk-minimal") << "sdk-minimal" << int(DeepSeekProfile::sdkMinimal);
    QTest::newRow("case name is not an id") << "sdkMinimal" << -1;
    QTest::newRow("acp") << "acp" << int(DeepSeekProfile::acp);
    QTest::newRow("capitalised") << "Desktop" << -1;
}

void VocabularyTest::profilesFromStrings()
{
    QFETCH(QString, text);
    QFETCH(int, profile);
    const auto parsed = deepSeekProfileFromString(text);
    QCOMPARE(parsed ? int(*parsed) : -1, profile);
}

void VocabularyTest::agentDetails()
{
    QCOMPARE(label(Agent::claude), QStringLiteral("Claude Code"));
    QCOMPARE(loginArguments(Agent::claude), (QStringList{QStringLiteral("auth"), QStringLiteral("login")}));
    QVERIFY(loginArguments(Agent::deepseek).isEmpty());
    QCOMPARE(connectionLabel(DeepSeekProfile::acp), QStringLiteral("编辑器（ACP）"));
    QCOMPARE(label(DeepSeekProfile::sdkMinimal), QStringLiteral("SDK Minimal"));
}

void VocabularyTest::preparationEquality()
{
    DeepSeekPreparation a;
    QVERIFY(!a.desktopPrepared());
    a.desktopGuidance = DeepSeekDesktopGuidance{QStringLiteral("/h/.dsh"), false};
    DeepSeekPreparation b = a;
    b.desktopGuidance->needsReplacement = true;
    QVERIFY(!(a == b));
    a.preparedDesktopHome = QStringLiteral("/h/.dsh");
    QVERIFY(a.desktopPrepared());
}

QTEST_APPLESS_MAIN(VocabularyTest)
#include "tst_vocabulary.moc"
