#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

// A log of a UART session in a file: one line per block as it was sent or received, written and
// flushed at once, so that the file holds everything up to the moment a program or a device
// stopped. The controller's UART page and tarnctl's uart command write the same format:
//   2027-01-04T21:15:08.123Z > 5 "hello" 68 65 6C 6C 6F
// the time in UTC with milliseconds, ">" sent or "<" received, the byte count, the bytes as text
// (printable ASCII as it is, \" \\ \r \n \t, every other byte \xHH), then the bytes in hexadecimal.
namespace tarn::config {

class UartLog {
public:
    enum class Direction { Sent, Received };

    // Creates the file or empties it. False with a sentence for the operator when it cannot be
    // written; a log already open is closed first.
    bool open(const QString &path, QString *error);
    bool isOpen() const;
    void close();

    // Nothing is written while closed. A write the disk refuses closes the log; errorString()
    // then says why.
    void write(Direction direction, const QByteArray &block, const QDateTime &when = QDateTime::currentDateTimeUtc());

    // Why the last open or write failed, or empty.
    QString errorString() const { return m_error; }

    // One line of the log, without its line feed.
    static QByteArray line(Direction direction, const QByteArray &block, const QDateTime &when);

private:
    QFile m_file;
    QString m_error;
};

} // namespace tarn::config
