#pragma once

#include "common/messageboxes.h"

#include <cstdio>

namespace tarn::flasher {

// The automatic run's boxes: each text also goes to a stream (standard error), so that a
// script keeps a log of what the operator was shown; the box itself is still shown.
class EchoingMessageBoxes final : public common::MessageBoxes {
public:
    EchoingMessageBoxes(common::MessageBoxes &boxes, std::FILE *stream);

    void inform(QWidget *parent, const QString &caption, const QString &text, common::MessageIcon icon) override;
    bool askYesNo(QWidget *parent, const QString &caption, const QString &text, common::MessageIcon icon) override;
    bool askYesNoDefaultNo(QWidget *parent, const QString &caption, const QString &text,
                           common::MessageIcon icon) override;

private:
    void echo(const QString &caption, const QString &text);

    common::MessageBoxes &m_boxes;
    std::FILE *m_stream;
};

} // namespace tarn::flasher
