/*
 * Checks HostStatus::decode against JSON status files: a full file with nested controller, agents
 * and profiles, a file holding only state, and malformed inputs that must throw SystemError. Also
 * checks how DeepSeekProfileStatus::label maps status strings to display labels, including the
 * fallback for anything unknown.
 */
#include "platform/Errors.h"
#include "shared/HostStatus.h"

#include <QTest>

using namespace veltrano;

class HostStatusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodesAFullFile();
    void decodesOnlyState();
    void rejects_data();
    void rejects();
    void label_data();
    void label();
};

void HostStatusTest::decodesAFullFile()
{
    // Takes raw bytes rather than a parsed object. Unknown keys such as "extra" and "unknown" are
    // ignored, and null "installed" is read as absent.
    const HostStatus status = HostStatus::decode(QByteArray(R"({
        "state": "online", "message": "ok", "extra": [1],
        "controller": {"id": "phone-1", "intentId": "intent-9"},
        "codexUrl": "ws://127.0.0.1:9", "codexLocalRuntime": true, "codexHome": "/h/.codex",
        "codexSocketPath": "/tmp/s.sock", "codexConnectPath": "/tmp/c.sock",
        "deepSeekConnectedDesktopHomes": ["/h/.dsh"],
        "agents": [
          {"id": "codex", "name": "Codex", "status": "ready"},
          {"id": "deepseek", "name": "DeepSeek Harness", "status": "setup", "reason": "missing", "message": "m",
           "profiles": [{"id": "desktop", "status": "wakeable", "canCreate": true, "installed": null,
                         "capability": "view", "unknown": 1}]}
        ]})"));
    QCOMPARE(status.state, QStringLiteral("online"));
    QCOMPARE(status.controller,
             std::optional(HostStatus::Controller{QStringLiteral("phone-1"), QStringLiteral("intent-9")}));
    QCOMPARE(status.codexLocalRuntime, std::optional(true));
    QCOMPARE(status.deepSeekConnectedDesktopHomes, std::optional(QStringList{QStringLiteral("/h/.dsh")}));
    QVERIFY(status.agents.has_value());
    QCOMPARE(status.agents->size(), 2);
    const AgentStatus &codex = status.agents->at(0);
    QCOMPARE(codex.profiles, std::nullopt); // absent, not empty
    QCOMPARE(codex.message, std::nullopt);
    // Positional aggregate initialisation, so the values must follow the member order of
    // DeepSeekProfileStatus.
    const DeepSeekProfileStatus expected{
        QStringLiteral("desktop"), QStringLiteral("wakeable"), true, std::nullopt, std::nullopt, std::nullopt,
        QStringLiteral("view")};
    QVERIFY(status.agents->at(1).profiles == std::optional(QList<DeepSeekProfileStatus>{expected}));
}

void HostStatusTest::decodesOnlyState()
{
    const HostStatus status = HostStatus::decode(QByteArray(R"({"state": "online"})"));
    HostStatus expected;
    expected.state = QStringLiteral("online");
    // Every field other than state must keep its default, so absent optionals stay nullopt.
    QVERIFY(status == expected);
}

void HostStatusTest::rejects_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no state") << QByteArray(R"({"message": "x"})");
    // state is required, and null counts as missing.
    QTest::newRow("state null") << QByteArray(R"({"state": null})");
    QTest::newRow("agent without name")
        << QByteArray(R"({"state": "online", "agents": [{"id": "codex", "status": "ready"}]})");
    // A single malformed nested profile fails the whole file rather than being skipped.
    QTest::newRow("one bad profile fails the file")
        << QByteArray(R"({"state": "online", "agents": [{"id": "d", "name": "D", "status": "ready",
                          "profiles": [{"id": "web", "status": "ready"}, {"id": "sdk", "status": 1}]}]})");
    QTest::newRow("controller without id")
        << QByteArray(R"({"state": "online", "controller": {"intentId": "x"}})");
    QTest::newRow("wrong type boolean") << QByteArray(R"({"state": "online", "codexLocalRuntime": "yes"})");
    QTest::newRow("agents not an array") << QByteArray(R"({"state": "online", "agents": {}})");
    // Truncated JSON must also surface as SystemError rather than as an empty status.
    QTest::newRow("not JSON") << QByteArray(R"({"state": "onl)");
}

void HostStatusTest::rejects()
{
    QFETCH(QByteArray, json);
    // Every row only has to throw SystemError; the error's domain is not checked here.
    QVERIFY_THROWS_EXCEPTION(SystemError, HostStatus::decode(json));
}

void HostStatusTest::label_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("label");
    QTest::newRow("ready") << "ready"
                           << "已连接";
    QTest::newRow("wakeable") << "wakeable"
                              << "可启动";
    QTest::newRow("setup") << "setup"
                           << "待配置";
    // The match is exact and case-sensitive, so "Ready" gets the fallback label.
    QTest::newRow("exact comparison") << "Ready"
                                      << "未连接";
    QTest::newRow("other") << "missing"
                           << "未连接";
}

void HostStatusTest::label()
{
    QFETCH(QString, status);
    QFETCH(QString, label);
    // Only id and status are set; in these rows the label depends on status alone.
    DeepSeekProfileStatus profile;
    profile.id = QStringLiteral("web");
    profile.status = status;
    QCOMPARE(profile.label(), label);
}

QTEST_APPLESS_MAIN(HostStatusTest)
#include "tst_host_status.moc"
