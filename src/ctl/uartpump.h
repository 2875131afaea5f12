#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tarn::config {
class ModuleSession;
}

namespace tarn::ctl {

// Standard input to the module's UART port, read only as fast as the module takes it, and what
// the module has acknowledged of it. A fast input (a file, a pipe) goes out as fast as the module
// takes it, and the memory held stays bounded whatever its length.
class UartPump : public QObject {
    Q_OBJECT
public:
    // Reads standard input from the event loop once it is constructed.
    explicit UartPump(config::ModuleSession &session, QObject *parent = nullptr);
    ~UartPump() override;

    // Standard input has ended, at its end or on an error (inputError() then says which).
    bool endOfInput() const { return m_endOfInput; }
    const QString &inputError() const { return m_inputError; }
    // The connection is gone: the module closed it, or it took no more bytes.
    bool lost() const { return m_lost; }
    // The whole input has been read and the module has acknowledged all of it.
    bool delivered() const;
    qint64 readTotal() const { return m_read; }
    // Bytes read that the module has not acknowledged: once the connection is gone, what was
    // not yet acknowledged counts as not delivered.
    qint64 notDelivered() const { return m_read - m_acknowledged; }
    // Bytes wait for the module, which has acknowledged none for `milliseconds`.
    bool stalledFor(qint64 milliseconds) const;
    // Takes in what the module has acknowledged so far, while the connection lasts.
    void sampleAcknowledged();

Q_SIGNALS:
    // A block of the input was handed to the connection.
    void sent(const QByteArray &block);

private:
    void readInput();
    void resumeInput();

    config::ModuleSession &m_session;
    QSocketNotifier *m_input = nullptr;
    QElapsedTimer m_clock;
    qint64 m_read = 0;
    qint64 m_acknowledged = 0;
    qint64 m_lastProgressMs = 0;
    bool m_endOfInput = false;
    bool m_lost = false;
    QString m_inputError;
};

} // namespace tarn::ctl
