#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tarn::sim {

// The far end of a module's UART as a pseudo-terminal: what the TCP side writes comes out of
// the terminal, and what a terminal program writes to it goes back to the TCP side.
class UartPty : public QObject {
    Q_OBJECT
public:
    explicit UartPty(QObject *parent = nullptr);
    ~UartPty() override;

    bool open(QString *error);
    QString path() const { return m_path; }
    void write(const QByteArray &bytes);

Q_SIGNALS:
    void received(const QByteArray &bytes);

private:
    void readAvailable();

    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tarn::sim
