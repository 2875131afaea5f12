#include "echoingmessageboxes.h"

namespace tarn::flasher {

EchoingMessageBoxes::EchoingMessageBoxes(common::MessageBoxes &boxes, std::FILE *stream)
    : m_boxes(boxes)
    , m_stream(stream)
{
}

void EchoingMessageBoxes::inform(QWidget *parent, const QString &caption, const QString &text, common::MessageIcon icon)
{
    echo(caption, text);
    m_boxes.inform(parent, caption, text, icon);
}

bool EchoingMessageBoxes::askYesNo(QWidget *parent, const QString &caption, const QString &text,
                                   common::MessageIcon icon)
{
    echo(caption, text);
    return m_boxes.askYesNo(parent, caption, text, icon);
}

bool EchoingMessageBoxes::askYesNoDefaultNo(QWidget *parent, const QString &caption, const QString &text,
                                            common::MessageIcon icon)
{
    echo(caption, text);
    return m_boxes.askYesNoDefaultNo(parent, caption, text, icon);
}

void EchoingMessageBoxes::echo(const QString &caption, const QString &text)
{
    std::fprintf(m_stream, "%s: %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    std::fflush(m_stream);
}

} // namespace tarn::flasher
