/*
 * Tests LaunchEnvironment's handling of a user manager's environment listing. unquote decodes one
 * value written plainly, in $'...' ANSI-C quoting or in double quotes, and returns nullopt when
 * the quoting cannot be read. parse turns a listing into name/value pairs. getenv, setenv and
 * unsetenv build systemctl --user invocations, and output maps an invocation plus a listing to the
 * bytes a caller would print.
 */
#include "platform/LaunchEnvironment.h"

#include <QTest>

using namespace veltrano;
using OptionalBytes = std::optional<QByteArray>;
// Registered so that std::optional<QByteArray> can be a QTest data column; an empty optional means
// unquote rejected the text.
Q_DECLARE_METATYPE(OptionalBytes)

class TestLaunchEnvironment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unquote_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<OptionalBytes>("value");
        QTest::newRow("plain") << QByteArray("ws+unix://localhost/h/a.sock:/")
                               << OptionalBytes("ws+unix://localhost/h/a.sock:/");
        QTest::newRow("empty") << QByteArray("") << OptionalBytes("");
        QTest::newRow("ansi space") << QByteArray("$'a b'") << OptionalBytes("a b");
        QTest::newRow("ansi escapes")
            << QByteArray("$'a\\nb\\tc\\\\d\\'e\\\"f'") << OptionalBytes("a\nb\tc\\d'e\"f");
        // \x41 and octal \101 both give "A", and \0 gives a NUL byte, so the expected value is
        // built with an explicit length of 3.
        QTest::newRow("ansi hex and octal")
            << QByteArray("$'\\x41\\101\\0'") << OptionalBytes(QByteArray("AA\0", 3));
        QTest::newRow("ansi unicode") << QByteArray("$'\\u00e9'") << OptionalBytes("\xc3\xa9");
        QTest::newRow("ansi utf-8 kept") << QByteArray("$'\xc3\xa9 x'") << OptionalBytes("\xc3\xa9 x");
        // These three fail: the first has no closing quote, the second has a quote left after the
        // closing one, and in the third a backslash escapes the last quote, so the string never
        // ends.
        QTest::newRow("ansi unterminated") << QByteArray("$'abc") << OptionalBytes();
        QTest::newRow("ansi bare quote") << QByteArray("$'a'b'") << OptionalBytes();
        QTest::newRow("ansi trailing backslash") << QByteArray("$'a\\'") << OptionalBytes();
        QTest::newRow("double quoted")
            << QByteArray("\"a \\\"b\\\" \\\\ c\"") << OptionalBytes("a \"b\" \\ c");
    }
    void unquote()
    {
        QFETCH(QByteArray, text);
        QFETCH(OptionalBytes, value);
        QCOMPARE(LaunchEnvironment::unquote(text), value);
    }

    void getenvOutput_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QByteArray>("output");
        // A set variable yields its unquoted value plus a line feed, and an unset one yields no
        // bytes, so "CODEX=" (giving "\n") stays distinguishable from an absent name. Names must
        // match exactly, so CODEXY and XCODEX do not count.
        QTest::newRow("set") << QByteArray("A=1\nCODEX=x\nB=2\n") << QByteArray("x\n");
        QTest::newRow("empty value") << QByteArray("CODEX=\n") << QByteArray("\n");
        QTest::newRow("unset") << QByteArray("A=1\nCODEXY=x\n") << QByteArray();
        QTest::newRow("quoted") << QByteArray("CODEX=$'a b\\n'\n") << QByteArray("a b\n\n");
        QTest::newRow("prefix of another name") << QByteArray("XCODEX=1\n") << QByteArray();
        QTest::newRow("no listing") << QByteArray() << QByteArray();
        // Present but not unquotable still counts as set, so nobody overwrites it.
        QTest::newRow("unreadable quoting") << QByteArray("CODEX=$'abc\n") << QByteArray("$'abc\n");
    }
    void getenvOutput()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QByteArray, output);
        QCOMPARE(LaunchEnvironment::output(LaunchEnvironment::getenv(QStringLiteral("CODEX")), listing),
                 output);
    }

    void invocations()
    {
        const auto get = LaunchEnvironment::getenv(QStringLiteral("N"));
        QCOMPARE(get.program, QStringLiteral("systemctl"));
        QCOMPARE(get.arguments, (QStringList{"--user", "show-environment"}));
        // The value goes out as one unquoted argument, so its spaces and a second "=" survive. The
        // output of a set invocation is empty whatever the listing holds.
        const auto set = LaunchEnvironment::setenv(QStringLiteral("N"), QStringLiteral("a b=c"));
        QCOMPARE(set.arguments, (QStringList{"--user", "set-environment", "N=a b=c"}));
        QCOMPARE(LaunchEnvironment::output(set, "N=1\n"), QByteArray());
        const auto unset = LaunchEnvironment::unsetenv(QStringLiteral("N"));
        QCOMPARE(unset.arguments, (QStringList{"--user", "unset-environment", "N"}));
    }

    void parseListing()
    {
        // "broken" has no "=" and Y's $' is never closed, so only HOME and X are kept.
        const auto variables = LaunchEnvironment::parse("HOME=/home/u\nX=$'a b'\nbroken\nY=$'open\n");
        QCOMPARE(variables.size(), 2);
        QCOMPARE(variables.value("HOME"), QByteArray("/home/u"));
        QCOMPARE(variables.value("X"), QByteArray("a b"));
    }
};

QTEST_GUILESS_MAIN(TestLaunchEnvironment)
#include "tst_launch_environment.moc"
