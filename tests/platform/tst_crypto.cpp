/*
 * Checks the SHA-256 functions against two fixed digests, and checks that feeding Sha256 in pieces
 * gives the same digest as hashing everything at once. It also checks that two draws from
 * secureRandomBytes differ.
 */
#include "platform/Crypto.h"

#include <QTest>

using namespace veltrano;

class CryptoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sha256KnownVectors_data();
    void sha256KnownVectors();
    void incrementalEqualsWhole();
    void randomBytesDiffer();
};

void CryptoTest::sha256KnownVectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("empty") << QByteArray()
                           << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray("abc")
                         << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

void CryptoTest::sha256KnownVectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, hex);
    QCOMPARE(sha256(input).toHex(), hex);
}

void CryptoTest::incrementalEqualsWhole()
{
    const QByteArray data(100000, 'x');
    Sha256 hash;
    // 777 does not divide 100000, so the last slice is shorter (100000 − 128·777 = 544 bytes), and
    // std::min keeps it in range.
    for (qsizetype offset = 0; offset < data.size(); offset += 777)
        hash.add(QByteArrayView(data).sliced(offset, std::min<qsizetype>(777, data.size() - offset)));
    QCOMPARE(hash.finish(), sha256(data));
    hash.add("abc"); // reusable after finish
    QCOMPARE(hash.finish(), sha256("abc"));
}

void CryptoTest::randomBytesDiffer()
{
    const QByteArray a = secureRandomBytes(32);
    const QByteArray b = secureRandomBytes(32);
    QCOMPARE(a.size(), 32);
    // Two equal 32-byte draws would be practically impossible from a working generator.
    QVERIFY(a != b);
}

QTEST_APPLESS_MAIN(CryptoTest)
#include "tst_crypto.moc"
