#pragma once

#include <QByteArray>
#include <QIODevice>

namespace veltrano {

// A request body that is read once and never rewound. Qt's HTTP layer sends a request again by
// itself when the connection closes after the request went out and before a reply began (GETs
// too); the server may have acted on it already, and the caller alone decides about a retry. A
// body that refuses to rewind makes Qt report ContentReSendError instead. Random access, so that
// Qt reads it directly rather than buffering a rewindable copy of its own. Give a GET an empty one.
class SingleUseBody final : public QIODevice {
public:
    explicit SingleUseBody(QByteArray data = {}, QObject *parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool reset() override { return false; }
    bool seek(qint64 position) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
};

} // namespace veltrano
