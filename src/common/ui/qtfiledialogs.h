#pragma once

#include "common/filedialogs.h"

namespace tarn::common {

// The platform's file dialogs through QFileDialog.
class QtFileDialogs final : public FileDialogs {
public:
    QStringList openFiles(QWidget *parent, const OpenFileRequest &request) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &directory,
                         const QString &filter) override;
};

} // namespace tarn::common
