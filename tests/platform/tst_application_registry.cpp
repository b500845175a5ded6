/*
 * Checks how ApplicationRegistry finds bundles by CFBundleIdentifier in the folders listed,
 * colon-separated, in VELTRANO_APPLICATION_DIRS, and how KnownApplications keeps the answers of
 * one search. initTestCase builds folders a and b in a temporary directory, with duplicates, a
 * nested bundle, a bundle two levels down and one without an Info.plist. It then points the
 * variable at them, keeping the old value for cleanupTestCase. oneAtATime and severalInOneSearch
 * share that layout; knownApplicationsKeepTheirAnswers points the variable elsewhere and sets it
 * back to both folders at its end.
 */
#include "platform/ApplicationRegistry.h"
#include "platform/KnownApplications.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

// The registry's search of two application folders, asked one identifier at a time and several
// in one search, and the kept answers of one search. Real bundles in a temporary directory.
class ApplicationRegistryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    // The variable's value before the tests, restored by cleanupTestCase, even when it was empty.
    QByteArray m_folders;

    QString path(const QString &relative) const { return m_directory.filePath(relative); }
    // Writes an Info.plist for the bundle at the relative path, holding only the given identifier.
    void bundle(const QString &relative, const QString &identifier)
    {
        test::writeInfoPlist(path(relative), {{QStringLiteral("CFBundleIdentifier"), identifier}});
    }
    // Five identifiers that have bundles and one that has none; only one, two and five are found,
    // as the rows of oneAtATime show.
    static QStringList identifiers()
    {
        return {QStringLiteral("one"),  QStringLiteral("two"),  QStringLiteral("three"),
                QStringLiteral("four"), QStringLiteral("five"), QStringLiteral("missing")};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_directory.isValid());
        // Two bundles share "one" in the same folder; Alpha is the expected answer, being first in
        // name order though written second.
        bundle(QStringLiteral("a/Zeta.app"), QStringLiteral("one"));
        bundle(QStringLiteral("a/Alpha.app"), QStringLiteral("one"));
        // "two" lies one level down in a and at the top of b; the first folder wins over the
        // shallower match.
        bundle(QStringLiteral("a/Vendor/Tool.app"), QStringLiteral("two"));
        bundle(QStringLiteral("b/Tool.app"), QStringLiteral("two"));
        // A bundle inside another bundle is not found.
        bundle(QStringLiteral("a/Outer.app/Inner.app"), QStringLiteral("three"));
        bundle(QStringLiteral("a/Vendor/Deeper/Deep.app"), QStringLiteral("four"));
        bundle(QStringLiteral("b/Only.app"), QStringLiteral("five"));
        // A bundle folder with no Info.plist; the searches must pass over it and still answer as
        // the rows expect.
        QVERIFY(QDir().mkpath(path(QStringLiteral("a/Broken.app/Contents"))));
        m_folders = qgetenv("VELTRANO_APPLICATION_DIRS");
        // Folder a is listed before b, which decides the "two" row.
        qputenv("VELTRANO_APPLICATION_DIRS",
                QFile::encodeName(path(QStringLiteral("a")) + QLatin1Char(':') + path(QStringLiteral("b"))));
    }
    void cleanupTestCase() { qputenv("VELTRANO_APPLICATION_DIRS", m_folders); }

    void oneAtATime_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("expected"); // relative; empty: not found
        QTest::newRow("first in name order") << "one"
                                             << "a/Alpha.app";
        QTest::newRow("first folder, one level down") << "two"
                                                      << "a/Vendor/Tool.app";
        QTest::newRow("inside another bundle") << "three"
                                               << "";
        QTest::newRow("two levels down") << "four"
                                         << "";
        QTest::newRow("second folder") << "five"
                                       << "b/Only.app";
        QTest::newRow("nowhere") << "missing"
                                 << "";
    }
    void oneAtATime()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, expected);
        const auto found = ApplicationRegistry::system().applicationPath(identifier);
        // An empty expected column stands for no path at all.
        QCOMPARE(found.value_or(QString()), expected.isEmpty() ? QString() : path(expected));
    }

    // One search answers as the searches one at a time do.
    void severalInOneSearch()
    {
        const ApplicationRegistry &registry = ApplicationRegistry::system();
        QHash<QString, QString> expected;
        for (const QString &identifier : identifiers()) {
            if (const auto found = registry.applicationPath(identifier))
                expected.insert(identifier, *found);
        }
        // one, two and five are found; three, four and missing are not.
        QCOMPARE(expected.size(), 3);
        // The single search must answer the same three pairs and leave the unfound identifiers out
        // of the hash.
        QCOMPARE(registry.applicationPaths(identifiers()), expected);
    }

    // The answers of one search stay as they were; other identifiers are looked up when asked.
    void knownApplicationsKeepTheirAnswers()
    {
        QTemporaryDir directory;
        const QString application = directory.filePath(QStringLiteral("Kept.app"));
        test::writeInfoPlist(application, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("kept")}});
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(directory.path()));
        // Both identifiers are searched when the object is built: Kept.app exists then, Later.app
        // does not yet.
        const KnownApplications known(ApplicationRegistry::system(),
                                      {QStringLiteral("kept"), QStringLiteral("later")});
        test::writeInfoPlist(directory.filePath(QStringLiteral("Later.app")),
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("later")}});
        test::writeInfoPlist(directory.filePath(QStringLiteral("Other.app")),
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("other")}});
        // Deleting Kept.app afterwards must not change the kept answer.
        QVERIFY(QDir(application).removeRecursively());
        QCOMPARE(known.applicationPath(QStringLiteral("kept")), std::optional(application));
        // "later" was part of the search and stays not found, though its bundle now exists.
        QCOMPARE(known.applicationPath(QStringLiteral("later")), std::optional<QString>());
        // "other" was not part of the search, so it is looked up now and found.
        QCOMPARE(known.applicationPath(QStringLiteral("other")),
                 std::optional(directory.filePath(QStringLiteral("Other.app"))));
        // Restores the two folders of initTestCase for the tests that follow.
        qputenv("VELTRANO_APPLICATION_DIRS",
                QFile::encodeName(path(QStringLiteral("a")) + QLatin1Char(':') + path(QStringLiteral("b"))));
    }
};

QTEST_GUILESS_MAIN(ApplicationRegistryTest)
#include "tst_application_registry.moc"
