/*
 * Wraps OpenSSL for random bytes and streaming SHA-256, and reports every failed call as a
 * SystemError in the "crypto" domain with code 0; the one-shot sha256() goes through Qt's hash
 * instead. Sha256 owns an EVP digest context that ContextFree releases; the constructor
 * initialises it, add() feeds it, and finish() reads the digest out and resets the context.
 */
#include "Crypto.h"

#include "Errors.h"

#include <QCryptographicHash>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace veltrano {

namespace {
SystemError cryptoFailure(const QString &what)
{
    return SystemError(QStringLiteral("crypto"), 0, what);
}
} // namespace

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // With a count of 0, RAND_bytes is not called and an empty array comes back.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw cryptoFailure(QStringLiteral("无法生成安全随机数。"));
    return bytes;
}

void Sha256::ContextFree::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        throw cryptoFailure(QStringLiteral("无法计算 SHA-256 摘要。"));
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView data)
{
    if (EVP_DigestUpdate(m_context.get(), data.data(), size_t(data.size())) != 1)
        throw cryptoFailure(QStringLiteral("无法计算 SHA-256 摘要。"));
}

QByteArray Sha256::finish()
{
    // The buffer is sized for the largest digest and then trimmed to the length OpenSSL reports,
    // which is 32 for SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    // Initialising again right after finalising is what lets the same object hash a new input
    // after finish().
    if (EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length) != 1 ||
        EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        throw cryptoFailure(QStringLiteral("无法计算 SHA-256 摘要。"));
    digest.resize(int(length));
    return digest;
}

QByteArray sha256(QByteArrayView data)
{
    // Not through EVP: its first use loads OpenSSL's configuration and providers (milliseconds and
    // megabytes), and every start works out the single-instance key with this. The inputs are small.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

} // namespace veltrano
