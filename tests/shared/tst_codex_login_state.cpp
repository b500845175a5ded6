/*
 * Table-driven Qt tests for the CodexLoginState helpers and LoginSession. Each `_data` slot builds
 * rows that the slot of the same name reads back with QFETCH. The rows cover several behaviours:
 * deciding whether a shared value is set, kept, unset or in conflict, given who owns it; parsing
 * environment output; building ws+unix endpoints from a socket path; checking the pinned desktop
 * version; reading a boolean Info.plist flag; round-tripping the Ownership and Result JSON files;
 * and composing a GUI session id, partly through a fake loginctl placed first on PATH.
 */
#include "platform/Bundle.h"
#include "platform/Errors.h"
#include "platform/LoginSession.h"
#include "shared/CodexLoginState.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
namespace cls = veltrano::CodexLoginState;
using Change = cls::Change;
using OptionalText = std::optional<QString>;
using OptionalOwnership = std::optional<cls::Ownership>;

// These registrations let optionals and Change serve as test-table columns.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalOwnership)
Q_DECLARE_METATYPE(cls::Change)

class TestCodexLoginState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void change_data()
    {
        QTest::addColumn<OptionalText>("current");
        QTest::addColumn<OptionalText>("expected");
        QTest::addColumn<OptionalOwnership>("owned");
        QTest::addColumn<Change>("result");
        // This is the endpoint form for home /h, used as the expected value in every row.
        const QString e =
            QStringLiteral("ws+unix://localhost/h/.codex/app-server-control/app-server-control.sock:/");
        const cls::Ownership mine{QStringLiteral("S"), e};
        const cls::Ownership other{QStringLiteral("T"), e};
        const OptionalText none;
        const OptionalOwnership noOwner;
        // When a value is expected, an absent current value is always taken, whoever the recorded
        // owner is.
        QTest::newRow("free is taken") << none << OptionalText(e) << noOwner << Change::set;
        QTest::newRow("free is taken whoever owns")
            << none << OptionalText(e) << OptionalOwnership(other) << Change::set;
        QTest::newRow("equal is kept")
            << OptionalText(e) << OptionalText(e) << OptionalOwnership(mine) << Change::keep;
        QTest::newRow("another value conflicts")
            << OptionalText("x") << OptionalText(e) << OptionalOwnership(mine) << Change::conflict;
        // An empty string counts as present; only an absent value is free, so "" conflicts just
        // like "x".
        QTest::newRow("empty value is not free")
            << OptionalText("") << OptionalText(e) << noOwner << Change::conflict;
        // A release, where the expected value is absent, unsets only when the owner session equals
        // "S" and the current value still equals the owned value.
        QTest::newRow("release without owner") << OptionalText(e) << none << noOwner << Change::keep;
        QTest::newRow("release of another session's value")
            << OptionalText(e) << none << OptionalOwnership(other) << Change::keep;
        QTest::newRow("release of a gone value") << none << none << OptionalOwnership(mine) << Change::keep;
        QTest::newRow("release of own value")
            << OptionalText(e) << none << OptionalOwnership(mine) << Change::unset;
        // Example: the current value is "y" but the owned value is e; since "y" ≠ e, the result is
        // keep rather than unset.
        QTest::newRow("release of a changed value")
            << OptionalText("y") << none << OptionalOwnership(mine) << Change::keep;
    }
    void change()
    {
        QFETCH(OptionalText, current);
        QFETCH(OptionalText, expected);
        QFETCH(OptionalOwnership, owned);
        QFETCH(Change, result);
        // "S" is the caller's own session, compared with the first field of Ownership; `mine`
        // matches it and `other` does not.
        QCOMPARE(cls::change(current, expected, owned, QStringLiteral("S")), result);
    }

    void environmentValue_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<OptionalText>("value");
        // Empty output means unset, giving nullopt, while a lone line feed means set to empty.
        QTest::newRow("nothing") << QByteArray() << OptionalText();
        QTest::newRow("lone line feed") << QByteArray("\n") << OptionalText(QString());
        QTest::newRow("value") << QByteArray("value\n") << OptionalText("value");
        // Only one trailing line feed is stripped, so "value\n\n" yields "value\n".
        QTest::newRow("two line feeds") << QByteArray("value\n\n") << OptionalText("value\n");
        QTest::newRow("no line feed") << QByteArray("value") << OptionalText("value");
        // An invalid byte is decoded to U+FFFD instead of making the whole value fail.
        QTest::newRow("invalid UTF-8") << QByteArray("a\xff\n") << OptionalText(QStringLiteral("a\uFFFD"));
    }
    void environmentValue()
    {
        QFETCH(QByteArray, output);
        QFETCH(OptionalText, value);
        QCOMPARE(cls::environmentValue(output), value);
    }

    void endpoint_data()
    {
        QTest::addColumn<QString>("socketPath");
        QTest::addColumn<QString>("codexHome");
        QTest::addColumn<bool>("present");
        // The limit lies between these two rows: a home of 60 bytes plus the 43-byte tail gives
        // 103 and is accepted, while 61 + 43 = 104 is rejected.
        const QString tail = QStringLiteral("/app-server-control/app-server-control.sock"); // 43 bytes
        const QString home60 = QStringLiteral("/") + QString(59, QLatin1Char('a'));         // 60 + 43 = 103
        const QString home61 = QStringLiteral("/") + QString(60, QLatin1Char('a'));         // 104
        QTest::newRow("ordinary") << "/Users/me/.codex" + tail << "/Users/me/.codex" << true;
        QTest::newRow("103 bytes") << home60 + tail << home60 << true;
        QTest::newRow("104 bytes") << home61 + tail << home61 << false;
        // A space, a non-ASCII letter, a colon and a percent sign are each rejected, while tilde,
        // dash and underscore pass.
        QTest::newRow("space") << "/Users/m e/.codex" + tail << "/Users/m e/.codex" << false;
        QTest::newRow("non-ASCII letter")
            << QStringLiteral("/Users/mé/.codex") + tail << QStringLiteral("/Users/mé/.codex") << false;
        QTest::newRow("colon") << "/Users/a:b/.codex" + tail << "/Users/a:b/.codex" << false;
        QTest::newRow("percent") << "/Users/a%20/.codex" + tail << "/Users/a%20/.codex" << false;
        QTest::newRow("tilde and dash") << "/Users/a~b-c_d/.codex" + tail << "/Users/a~b-c_d/.codex" << true;
        // The socket path must equal the home plus the fixed tail exactly, so a home ending in a
        // slash no longer matches.
        QTest::newRow("home with trailing slash")
            << "/Users/me/.codex" + tail << "/Users/me/.codex/" << false;
        // Any socket name other than the fixed control socket is rejected.
        QTest::newRow("another socket")
            << QStringLiteral("/Users/me/.codex/other.sock") << "/Users/me/.codex" << false;
        QTest::newRow("relative") << "me/.codex" + tail << "me/.codex" << false;
    }
    void endpoint()
    {
        QFETCH(QString, socketPath);
        QFETCH(QString, codexHome);
        QFETCH(bool, present);
        const auto endpoint = cls::endpoint(socketPath, codexHome);
        QCOMPARE(endpoint.has_value(), present);
        if (present)
            QCOMPARE(*endpoint, "ws+unix://localhost" + socketPath + ":/");
    }

    void supportsDesktop_data()
    {
        QTest::addColumn<OptionalText>("version");
        QTest::addColumn<OptionalText>("build");
        QTest::addColumn<bool>("supported");
        // Only this exact pair is supported; a missing part fails, and a leading space is not
        // trimmed before comparing.
        QTest::newRow("pinned") << OptionalText("26.1201.41126") << OptionalText("33981") << true;
        QTest::newRow("no build") << OptionalText("26.1201.41126") << OptionalText() << false;
        QTest::newRow("no version") << OptionalText() << OptionalText("33981") << false;
        QTest::newRow("other version") << OptionalText("26.1201.41127") << OptionalText("33981") << false;
        QTest::newRow("white space") << OptionalText(" 26.1201.41126") << OptionalText("33981") << false;
    }
    void supportsDesktop()
    {
        QFETCH(OptionalText, version);
        QFETCH(OptionalText, build);
        QFETCH(bool, supported);
        QCOMPARE(cls::supportsDesktop(version, build), supported);
    }

    void allowsDesktop_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("allowed");
        // Only a boolean true under the key allows handoff; the string "true", false, and an
        // absent key all give false.
        QTest::newRow("true") << QByteArray("<key>VeltranoCodexDesktopHandoffEnabled</key><true/>") << true;
        QTest::newRow("false") << QByteArray("<key>VeltranoCodexDesktopHandoffEnabled</key><false/>")
                               << false;
        QTest::newRow("string") << QByteArray(
                                       "<key>VeltranoCodexDesktopHandoffEnabled</key><string>true</string>")
                                << false;
        QTest::newRow("absent") << QByteArray() << false;
    }
    void allowsDesktop()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, allowed);
        QTemporaryDir dir;
        test::writeInfoPlist(dir.filePath(QStringLiteral("A.app")),
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.veltrano.macos")}},
                             entry);
        // The flag is read through Bundle from the Info.plist written into a temporary A.app.
        QCOMPARE(cls::allowsDesktop(Bundle(dir.filePath(QStringLiteral("A.app")))), allowed);
    }

    void resultFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("session");
        QTest::addColumn<int>("state");
        // Member order does not matter, escaped slashes are unescaped, and unknown members are
        // ignored.
        QTest::newRow("written order") << QByteArray("{\"session\":\"b:c2\",\"state\":\"prepared\"}") << true
                                       << "b:c2" << int(cls::State::prepared);
        QTest::newRow("other order") << QByteArray("{\"state\":\"customProfile\",\"session\":\"b:c2\"}")
                                     << true << "b:c2" << int(cls::State::customProfile);
        QTest::newRow("escaped slash") << QByteArray("{\"session\":\"a\\/b\",\"state\":\"conflict\"}") << true
                                       << "a/b" << int(cls::State::conflict);
        QTest::newRow("extra members")
            << QByteArray("{\"x\":1,\"session\":\"s\",\"state\":\"disabled\",\"y\":null}") << true << "s"
            << int(cls::State::disabled);
        // State names are case-sensitive and must be strings; a null session and a top-level array
        // are also rejected.
        QTest::newRow("unknown state")
            << QByteArray("{\"session\":\"s\",\"state\":\"Prepared\"}") << false << "" << 0;
        QTest::newRow("missing state") << QByteArray("{\"session\":\"s\"}") << false << "" << 0;
        QTest::newRow("state not a string")
            << QByteArray("{\"session\":\"s\",\"state\":1}") << false << "" << 0;
        QTest::newRow("session null")
            << QByteArray("{\"session\":null,\"state\":\"prepared\"}") << false << "" << 0;
        QTest::newRow("not an object") << QByteArray("[\"s\",\"prepared\"]") << false << "" << 0;
    }
    void resultFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QFETCH(QString, session);
        QFETCH(int, state);
        // Readable rows must decode and compare equal; unreadable rows must throw SystemError, and
        // QVERIFY(readable) fails if one decodes instead.
        try {
            const auto result = cls::Result::decode(bytes);
            QVERIFY(readable);
            QCOMPARE(result, (cls::Result{session, cls::State(state)}));
        } catch (const SystemError &) {
            QVERIFY(!readable);
        }
    }

    void filesRoundTrip()
    {
        const QString endpoint =
            QStringLiteral("ws+unix://localhost/home/me/.codex/app-server-control/app-server-control.sock:/");
        const cls::Ownership ownership{QStringLiteral("0b4c-id:c2"), endpoint};
        const QByteArray bytes = ownership.encode();
        // The encoding is compact, with no spaces and no trailing line feed, and each slash is
        // escaped as \/.
        QVERIFY(!bytes.contains(' ') && !bytes.endsWith('\n'));
        QVERIFY(bytes.contains("ws+unix:\\/\\/localhost\\/home\\/me"));
        QCOMPARE(cls::Ownership::decode(bytes), ownership);
        // An ownership file without its value member cannot be decoded.
        QVERIFY_THROWS_EXCEPTION(SystemError, cls::Ownership::decode("{\"session\":\"s\"}"));

        // The loop assumes State values run contiguously from 0 to unavailable; each one must
        // survive both the file round trip and the string round trip.
        for (int i = 0; i <= int(cls::State::unavailable); ++i) {
            const cls::Result result{QStringLiteral("s"), cls::State(i)};
            QCOMPARE(cls::Result::decode(result.encode()), result);
            QVERIFY(cls::stateFromString(cls::toString(cls::State(i))) == cls::State(i));
        }
        // Fixes the exact byte layout: session first, then state.
        QCOMPARE((cls::Result{"s", cls::State::prepared}.encode()),
                 QByteArray("{\"session\":\"s\",\"state\":\"prepared\"}"));
    }

    // What the agent reads it writes back as read: a lone surrogate escape stays an escape.
    void filesWrittenBackAsRead()
    {
        const QByteArray owned = "{\"session\":\"b:c2\\ud800\",\"value\":\"ws+unix:\\/\\/x\\udfff\"}";
        QCOMPARE(cls::Ownership::decode(owned).encode(), owned);
        const QByteArray result = "{\"session\":\"\\udbff\",\"state\":\"conflict\"}";
        QCOMPARE(cls::Result::decode(result).encode(), result);
        // Not JSON, though Qt's own reader took them.
        QVERIFY_THROWS_EXCEPTION(SystemError,
                                 cls::Ownership::decode("{\"session\":\"\\q\",\"value\":\"v\"}"));
        // A raw tab inside a string is likewise rejected.
        QVERIFY_THROWS_EXCEPTION(SystemError,
                                 cls::Result::decode("{\"session\":\"s\t\",\"state\":\"conflict\"}"));
    }

    void guiSessionPieces_data()
    {
        QTest::addColumn<QByteArray>("bootId");
        QTest::addColumn<OptionalText>("sessionId");
        QTest::addColumn<OptionalText>("session");
        const QByteArray id = "0b4c2f8e-6c5d-4a5e-9d1e-2f3a4b5c6d7e";
        // The session is the 36-character boot id, a colon, and the graphical session id; the boot
        // id must carry exactly one trailing line feed.
        QTest::newRow("graphical") << id + '\n' << OptionalText("c2") << OptionalText(id + ":c2");
        QTest::newRow("no graphical session") << id + '\n' << OptionalText() << OptionalText();
        // Without the line feed, or with a second one, the result is nullopt even though a session
        // id is given.
        QTest::newRow("boot id too short") << id << OptionalText("2") << OptionalText();
        QTest::newRow("boot id too long") << id + "\n\n" << OptionalText("2") << OptionalText();
    }
    void guiSessionPieces()
    {
        QFETCH(QByteArray, bootId);
        QFETCH(OptionalText, sessionId);
        QFETCH(OptionalText, session);
        QCOMPARE(LoginSession::composeGuiSession(bootId, sessionId), session);
    }

    // loginctl is asked for the user's display session and its type.
    void guiSessionFromLoginctl_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("present");
        // Only x11 and wayland session types count as graphical; an empty display or an id
        // starting with '-' gives no session.
        QTest::newRow("x11") << QByteArray("c2") << QByteArray("x11") << true;
        QTest::newRow("wayland") << QByteArray("3") << QByteArray("wayland") << true;
        QTest::newRow("tty") << QByteArray("3") << QByteArray("tty") << false;
        QTest::newRow("no display") << QByteArray("") << QByteArray("x11") << false;
        QTest::newRow("odd id") << QByteArray("-x") << QByteArray("x11") << false;
    }
    void guiSessionFromLoginctl()
    {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, type);
        QFETCH(bool, present);
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("loginctl"));
        // The fake loginctl prints the display for show-user, and prints the type for show-session
        // only when asked about that same display id.
        test::writeFile(script, "#!/bin/sh\ncase \"$1\" in\n show-user) printf '%s\\n' '" + display +
                                    "';;\n show-session) [ \"$2\" = '" + display + "' ] && printf '%s\\n' '" +
                                    type + "';;\nesac\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Prepending the shim's directory makes it found before any system loginctl.
        qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path);
        const auto id = test::await(LoginSession::graphicalSessionId());
        const auto session = test::await(LoginSession::guiSession());
        // PATH is restored before the comparisons, so a failing QCOMPARE, which returns early,
        // does not leave the shim on PATH for later tests.
        qputenv("PATH", path);
        QCOMPARE(id.has_value(), present);
        QCOMPARE(session.has_value(), present);
        if (present) {
            QCOMPARE(*id, QString::fromUtf8(display));
            QVERIFY(session->endsWith(':' + *id));
            // Assumes the boot id is 36 characters long, the length guiSessionPieces accepts.
            QCOMPARE(session->size(), 36 + 1 + id->size());
        }
    }
};

QTEST_GUILESS_MAIN(TestCodexLoginState)
#include "tst_codex_login_state.moc"
