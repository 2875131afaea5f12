#include "uartlog.h"

#include <QDir>

namespace tarn::config {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void appendHex(QByteArray &out, char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    out.append(HexDigits[value >> 4]);
    out.append(HexDigits[value & 0x0F]);
}

void appendQuoted(QByteArray &out, const QByteArray &block)
{
    out.append('"');
    for (const char byte : block) {
        switch (byte) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (byte >= 0x20 && byte <= 0x7E) {
                out.append(byte);
            } else {
                out.append("\\x");
                appendHex(out, byte);
            }
        }
    }
    out.append('"');
}

} // namespace

QByteArray UartLog::line(Direction direction, const QByteArray &block, const QDateTime &when)
{
    QByteArray out = when.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    out.append(direction == Direction::Sent ? " > " : " < ");
    out.append(QByteArray::number(block.size()));
    out.append(' ');
    appendQuoted(out, block);
    for (const char byte : block) {
        out.append(' ');
        appendHex(out, byte);
    }
    return out;
}

bool UartLog::open(const QString &path, QString *error)
{
    close();
    m_error.clear();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("The log file %1 cannot be written: %2.")
                      .arg(QDir::toNativeSeparators(path), m_file.errorString());
        if (error)
            *error = m_error;
        return false;
    }
    return true;
}

bool UartLog::isOpen() const
{
    return m_file.isOpen();
}

void UartLog::close()
{
    if (m_file.isOpen())
        m_file.close();
}

void UartLog::write(Direction direction, const QByteArray &block, const QDateTime &when)
{
    if (!m_file.isOpen())
        return;
    QByteArray text = line(direction, block, when);
    text.append('\n');
    if (m_file.write(text) != text.size() || !m_file.flush()) {
        m_error = QStringLiteral("The log file %1 could not be written and was closed: %2.")
                      .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString());
        m_file.close();
    }
}

} // namespace tarn::config
