/*
 * Checks the fixed vocabulary of agents and DeepSeek profiles: parsing ids from strings,
 * converting back, labels, symbols, login arguments and the order of allAgents and
 * allDeepSeekProfiles. It also checks how DeepSeekPreparation behaves under equality and
 * desktopPrepared. Enum values travel through int columns and are cast back, which spares
 * registering the enums as meta-types.
 */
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
    void agentTable_data();
    void agentTable();
    void profileTable_data();
    void profileTable();
    void agentDetails();
    void preparationEquality();
};

void VocabularyTest::agentsFromStrings_data()
{
    QTest::addColumn<QString>("text");
    // -1 stands for nullopt because the column is an int.
    QTest::addColumn<int>("agent"); // -1: none
    QTest::newRow("codex") << "codex" << int(Agent::codex);
    QTest::newRow("claude") << "claude" << int(Agent::claude);
    QTest::newRow("deepseek") << "deepseek" << int(Agent::deepseek);
    // Parsing matches exact ids only, not display labels or other cases.
    QTest::newRow("label is not an id") << "Codex" << -1;
    QTest::newRow("empty") << "" << -1;
}

void VocabularyTest::agentsFromStrings()
{
    QFETCH(QString, text);
    QFETCH(int, agent);
    const auto parsed = agentFromString(text);
    QCOMPARE(parsed ? int(*parsed) : -1, agent);
    // A parsed id must convert back to the same text.
    if (parsed)
        QCOMPARE(toString(*parsed), text);
}

void VocabularyTest::profilesFromStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("profile");
    // The id is hyphenated; the enumerator's own spelling is rejected in the next row.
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

void VocabularyTest::agentTable_data()
{
    // Position in allAgents, so the test also fixes the listing order.
    QTest::addColumn<int>("index"); // in the listing
    QTest::addColumn<int>("agent");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QStringList>("login");
    QTest::newRow("codex") << 0 << int(Agent::codex) << "codex"
                           << "Codex"
                           << "chevron.left.forwardslash.chevron.right" << QStringList{"login"};
    QTest::newRow("claude") << 1 << int(Agent::claude) << "claude"
                            << "Claude Code"
                            << "terminal" << QStringList{"auth", "login"};
    QTest::newRow("deepseek") << 2 << int(Agent::deepseek) << "deepseek"
                              << "DeepSeek Harness"
                              << "terminal" << QStringList{};
}

void VocabularyTest::agentTable()
{
    QFETCH(int, index);
    QFETCH(int, agent);
    QFETCH(QString, id);
    QFETCH(QString, label);
    QFETCH(QString, symbol);
    QFETCH(QStringList, login);
    const Agent value = Agent(agent);
    QCOMPARE(toString(value), id);
    QCOMPARE(veltrano::label(value), label);
    QCOMPARE(veltrano::symbol(value), symbol);
    QCOMPARE(loginArguments(value), login);
    QCOMPARE(agentFromString(id), std::optional(value));
    // Ties the table row to its slot in allAgents, for example index 1 to Agent::claude.
    QCOMPARE(int(allAgents.at(std::size_t(index))), agent);
}

void VocabularyTest::profileTable_data()
{
    // Position in allDeepSeekProfiles, fixing the order from desktop to sdkMinimal.
    QTest::addColumn<int>("index"); // in the listing
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("connectionLabel");
    QTest::newRow("desktop") << 0 << int(DeepSeekProfile::desktop) << "desktop"
                             << "Desktop"
                             << "桌面版";
    QTest::newRow("web") << 1 << int(DeepSeekProfile::web) << "web"
                         << "Web"
                         << "网页版";
    QTest::newRow("headless") << 2 << int(DeepSeekProfile::headless) << "headless"
                              << "Headless"
                              << "命令行";
    QTest::newRow("acp") << 3 << int(DeepSeekProfile::acp) << "acp"
                         << "ACP"
                         << "编辑器（ACP）";
    QTest::newRow("sdk") << 4 << int(DeepSeekProfile::sdk) << "sdk"
                         << "SDK"
                         << "SDK";
    // The only profile whose id, "sdk-minimal", differs from its enumerator name.
    QTest::newRow("sdkMinimal") << 5 << int(DeepSeekProfile::sdkMinimal) << "sdk-minimal"
                                << "SDK Minimal"
                                << "SDK Minimal";
}

void VocabularyTest::profileTable()
{
    QFETCH(int, index);
    QFETCH(int, profile);
    QFETCH(QString, id);
    QFETCH(QString, label);
    QFETCH(QString, connectionLabel);
    const DeepSeekProfile value = DeepSeekProfile(profile);
    QCOMPARE(int(allDeepSeekProfiles.at(std::size_t(index))), profile);
    QCOMPARE(toString(value), id);
    QCOMPARE(veltrano::label(value), label);
    QCOMPARE(veltrano::connectionLabel(value), connectionLabel);
    // Each id must parse back to the same enumerator.
    QCOMPARE(deepSeekProfileFromString(id), std::optional(value));
}

void VocabularyTest::agentDetails()
{
    // Repeats a few table values with the enumerators named directly, outside the data-driven
    // path.
    QCOMPARE(label(Agent::claude), QStringLiteral("Claude Code"));
    QCOMPARE(loginArguments(Agent::claude), (QStringList{QStringLiteral("auth"), QStringLiteral("login")}));
    QVERIFY(loginArguments(Agent::deepseek).isEmpty());
    QCOMPARE(connectionLabel(DeepSeekProfile::acp), QStringLiteral("编辑器（ACP）"));
    QCOMPARE(label(DeepSeekProfile::sdkMinimal), QStringLiteral("SDK Minimal"));
}

void VocabularyTest::preparationEquality()
{
    DeepSeekPreparation a;
    // A default preparation has no prepared desktop home.
    QVERIFY(!a.desktopPrepared());
    a.desktopGuidance = DeepSeekDesktopGuidance{QStringLiteral("/h/.dsh"), false};
    DeepSeekPreparation b = a;
    // The copy's guidance is changed through the optional; a keeps needsReplacement false, so ==
    // must compare the nested guidance.
    b.desktopGuidance->needsReplacement = true;
    QVERIFY(!(a == b));
    // Setting preparedDesktopHome alone makes desktopPrepared() true, while the guidance still
    // says no replacement is needed.
    a.preparedDesktopHome = QStringLiteral("/h/.dsh");
    QVERIFY(a.desktopPrepared());
}

QTEST_APPLESS_MAIN(VocabularyTest)
#include "tst_vocabulary.moc"
