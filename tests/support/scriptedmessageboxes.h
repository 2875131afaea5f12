#pragma once

#include "common/messageboxes.h"

#include <QList>
#include <QQueue>

namespace tarn::test {

// Message boxes for window tests: records every box and answers Yes/No questions from a queue.
// A question without a queued answer fails the running test and is answered No.
class ScriptedMessageBoxes final : public common::MessageBoxes {
public:
    struct Shown {
        QString caption;
        QString text;
        common::MessageIcon icon = common::MessageIcon::None;
        bool question = false;
        bool defaultNo = false; // a question whose Return and Escape answer No
    };

    void inform(QWidget *parent, const QString &caption, const QString &text, common::MessageIcon icon) override;
    bool askYesNo(QWidget *parent, const QString &caption, const QString &text, common::MessageIcon icon) override;
    bool askYesNoDefaultNo(QWidget *parent, const QString &caption, const QString &text,
                           common::MessageIcon icon) override;

    void queueAnswer(bool yes) { m_answers.enqueue(yes); }
    qsizetype unusedAnswers() const { return m_answers.size(); }

    const QList<Shown> &shown() const { return m_shown; }
    // "caption: text" of every box so far, for one readable comparison.
    QStringList shownTexts() const;
    void clear() { m_shown.clear(); }

private:
    bool answer(const Shown &shown);

    QList<Shown> m_shown;
    QQueue<bool> m_answers;
};

} // namespace tarn::test
