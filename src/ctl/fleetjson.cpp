#include "fleetjson.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace tarn::ctl {

namespace {

constexpr int IndentWidth = 4;

class Writer {
public:
    explicit Writer(QByteArray &out)
        : m_out(out)
    {
    }

    void object(const QJsonObject &object, int indent)
    {
        m_out.append("{\n", 2);
        if (!object.isEmpty()) {
            bool first = true;
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                if (!first)
                    m_out.append(",\n", 2);
                first = false;
                spaces(indent + 1);
                string(it.key());
                m_out.append(": ", 2);
                value(it.value(), indent + 1);
            }
            m_out.append('\n');
        }
        spaces(indent);
        m_out.append('}');
    }

private:
    void array(const QJsonArray &array, int indent)
    {
        m_out.append("[\n", 2);
        if (!array.isEmpty()) {
            bool first = true;
            for (const QJsonValue item : array) {
                if (!first)
                    m_out.append(",\n", 2);
                first = false;
                spaces(indent + 1);
                value(item, indent + 1);
            }
            m_out.append('\n');
        }
        spaces(indent);
        m_out.append(']');
    }

    void value(const QJsonValue &value, int indent)
    {
        switch (value.type()) {
        case QJsonValue::Bool:
            m_out.append(value.toBool() ? QByteArrayView("true") : QByteArrayView("false"));
            return;
        case QJsonValue::Double:
            number(value);
            return;
        case QJsonValue::String:
            string(value.toString());
            return;
        case QJsonValue::Array:
            array(value.toArray(), indent);
            return;
        case QJsonValue::Object:
            object(value.toObject(), indent);
            return;
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
        }
        m_out.append("null", 4);
    }

    // A JSON number is held as an integer when it is one, and written as such; any other as
    // the shortest text that reads back as the same double.
    void number(const QJsonValue &value)
    {
        const QCborValue held = QCborValue::fromJsonValue(value);
        if (held.isInteger()) {
            m_out.append(QByteArray::number(held.toInteger()));
            return;
        }
        const double d = held.toDouble();
        if (std::isfinite(d))
            m_out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
        else
            m_out.append("null", 4);
    }

    // Plain ASCII goes out as it is; anything that needs escaping or encoding takes Qt's own
    // writer, so that no rule of its escaping has to be copied here.
    void string(const QString &text)
    {
        const char16_t *chars = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype size = text.size();
        bool plain = true;
        for (qsizetype i = 0; i < size && plain; ++i)
            plain = chars[i] >= 0x20 && chars[i] < 0x7F && chars[i] != u'"' && chars[i] != u'\\';
        if (!plain) {
            const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
            m_out.append(QByteArrayView(quoted).sliced(1, quoted.size() - 2));
            return;
        }
        const qsizetype at = m_out.size();
        m_out.resize(at + size + 2);
        char *to = m_out.data() + at;
        *to++ = '"';
        for (qsizetype i = 0; i < size; ++i)
            *to++ = static_cast<char>(chars[i]);
        *to = '"';
    }

    void spaces(int indent)
    {
        const qsizetype count = static_cast<qsizetype>(indent) * IndentWidth;
        m_out.resize(m_out.size() + count, ' ');
    }

    QByteArray &m_out;
};

} // namespace

QByteArray indentedJson(const QJsonObject &object)
{
    QByteArray out;
    out.reserve(4096);
    Writer(out).object(object, 0);
    out.append('\n');
    return out;
}

} // namespace tarn::ctl
