/*
 * Logs the boxes in the order they are shown; both kinds of question go through answer(), which
 * takes the oldest queued reply.
 */
#include "scriptedmessageboxes.h"

#include <QTest>

namespace tarn::test {

void ScriptedMessageBoxes::inform(QWidget *, const QString &caption, const QString &text, common::MessageIcon icon)
{
    m_shown.append({caption, text, icon, false});
}

bool ScriptedMessageBoxes::askYesNo(QWidget *, const QString &caption, const QString &text, common::MessageIcon icon)
{
    return answer({caption, text, icon, true, false});
}

bool ScriptedMessageBoxes::askYesNoDefaultNo(QWidget *, const QString &caption, const QString &text,
                                             common::MessageIcon icon)
{
    return answer({caption, text, icon, true, true});
}

bool ScriptedMessageBoxes::answer(const Shown &shown)
{
    // Recorded before the queue is looked at, so an unexpected question appears in shownTexts()
    // too.
    m_shown.append(shown);
    if (m_answers.isEmpty()) {
        const QByteArray message =
            "A Yes/No box nobody expected: " + shown.caption.toUtf8() + ": " + shown.text.toUtf8();
        // qFail() records the failure but returns here, so the code under test still needs an
        // answer and goes on with No.
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return false;
    }
    return m_answers.dequeue();
}

QStringList ScriptedMessageBoxes::shownTexts() const
{
    QStringList texts;
    for (const Shown &box : m_shown)
        texts << box.caption + u": " + box.text;
    return texts;
}

} // namespace tarn::test
