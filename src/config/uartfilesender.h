#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

namespace tarn::config {

class ModuleSession;

// Sends a file's bytes, as they are, down the module's UART port. The serial line is far slower
// than the network, so the file is read a chunk at a time and only while the bytes on their way
// (queued in the connection and not yet acknowledged by the module) stay below a bound: a file
// of any size costs that much memory, and a cancel stops the sending within one chunk.
class UartFileSender : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 ChunkSize = 4096;
    static constexpr qint64 MaxOnTheWay = 64 * 1024;

    enum class Outcome {
        Delivered,       // every byte reached the module
        Cancelled,       // the operator stopped it; what was on its way still goes
        ConnectionEnded, // the connection ended first
        ReadFailed,      // the file could not be read to its end
    };

    explicit UartFileSender(ModuleSession &session, QObject *parent = nullptr);

    // Opens the file and starts; false with a sentence for the operator when the file cannot be
    // read or no connection to the UART port stands. A send under way is cancelled first.
    bool start(const QString &path, QString *error);
    void cancel();

    bool isSending() const { return m_file.isOpen(); }
    QString fileName() const { return m_fileName; }
    qint64 total() const { return m_total; }
    // Bytes handed to the connection, and those of them the module acknowledged.
    qint64 sent() const { return m_sent; }
    qint64 delivered() const;

    // "name.bin: 45 % (471 859 of 1 048 576 bytes sent)", and the outcome's sentence.
    QString progressText() const;
    QString outcomeText(Outcome outcome) const;

Q_SIGNALS:
    // A chunk was handed to the connection (for the session's log).
    void chunkSent(const QByteArray &chunk);
    void progressed();
    void finished(tarn::config::UartFileSender::Outcome outcome);

private:
    void pump();
    void finish(Outcome outcome);
    qint64 onTheWay() const;

    ModuleSession &m_session;
    QFile m_file;
    QString m_fileName;
    QTimer m_poll; // the module's acknowledgements come without a signal
    qint64 m_total = 0;
    qint64 m_sent = 0;
    qint64 m_deliveredAtEnd = 0;
    bool m_pumping = false;
};

} // namespace tarn::config
