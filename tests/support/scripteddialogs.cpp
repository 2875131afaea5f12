/*
 * Both dialog methods store their request first and then take the oldest queued choice through one
 * shared helper, so even an unexpected dialog leaves a record.
 */
#include "scripteddialogs.h"

#include <QTest>

namespace tarn::test {

namespace {

template <typename Choice>
Choice nextChoice(QQueue<Choice> &choices, const QString &caption, const char *file, int line)
{
    if (choices.isEmpty()) {
        const QByteArray message = "A file dialog nobody expected: " + caption.toUtf8();
        // qFail only marks the test as failed and returns, so the caller still needs a value to
        // carry on with.
        QTest::qFail(message.constData(), file, line);
        return {};
    }
    return choices.dequeue();
}

} // namespace

QStringList ScriptedFileDialogs::openFiles(QWidget *, const common::OpenFileRequest &request)
{
    m_openRequests.append(request);
    return nextChoice(m_openChoices, request.caption, __FILE__, __LINE__);
}

QString ScriptedFileDialogs::saveFileName(QWidget *, const QString &caption, const QString &directory,
                                          const QString &filter)
{
    m_saveRequests.append({caption, directory, filter});
    return nextChoice(m_saveChoices, caption, __FILE__, __LINE__);
}

} // namespace tarn::test
