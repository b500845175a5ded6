#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

struct evp_md_ctx_st;

namespace veltrano {

// Bytes from the operating system's secure generator; throws SystemError when it has none.
QByteArray secureRandomBytes(int count);

// SHA-256 over a whole buffer.
QByteArray sha256(QByteArrayView data);

// SHA-256 fed piece by piece (downloads, large files).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(QByteArrayView data);
    QByteArray finish(); // 32 bytes; the object can be fed again afterwards

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
};

} // namespace veltrano
