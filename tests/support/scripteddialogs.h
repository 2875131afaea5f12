#pragma once

#include "common/filedialogs.h"

#include <QList>
#include <QQueue>

namespace tarn::test {

// File dialogs for window tests: records every request and returns the queued choices, an empty
// list or name standing for Cancel. A dialog without a queued choice fails the running test and
// is cancelled.
class ScriptedFileDialogs final : public common::FileDialogs {
public:
    struct SaveRequest {
        QString caption;
        QString directory;
        QString filter;
    };

    QStringList openFiles(QWidget *parent, const common::OpenFileRequest &request) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &directory,
                         const QString &filter) override;

    void queueOpen(const QStringList &paths) { m_openChoices.enqueue(paths); }
    void queueSave(const QString &path) { m_saveChoices.enqueue(path); }
    qsizetype unusedChoices() const { return m_openChoices.size() + m_saveChoices.size(); }

    const QList<common::OpenFileRequest> &openRequests() const { return m_openRequests; }
    const QList<SaveRequest> &saveRequests() const { return m_saveRequests; }

private:
    QList<common::OpenFileRequest> m_openRequests;
    QList<SaveRequest> m_saveRequests;
    QQueue<QStringList> m_openChoices;
    QQueue<QString> m_saveChoices;
};

} // namespace tarn::test
