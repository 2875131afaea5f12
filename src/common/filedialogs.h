#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tarn::common {

struct OpenFileRequest {
    QString caption;
    QString directory;
    // Qt's form: "Boot file (*.bin);;All files (*)".
    QString filter;
    // The entry selected when the dialog opens; empty selects the first.
    QString selectedFilter;
    bool allowSeveral = false;
    bool mustExist = true;
};

// The file dialogs a window opens, a seam like MessageBoxes.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // The chosen paths in the dialog's order; empty when the operator cancels.
    virtual QStringList openFiles(QWidget *parent, const OpenFileRequest &request) = 0;

    // The chosen path, or empty when the operator cancels.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &directory,
                                 const QString &filter) = 0;
};

// The system's filter texts, "Text|*.a;*.b|All files (*.*)|*.*", in Qt's form
// "Text (*.a *.b);;All files (*)". A description's own parenthesised pattern list is replaced by
// the real patterns, and "*.*" (every file, dotted or not) becomes "*".
QString qtNameFilters(const QString &pipeFilter);

} // namespace tarn::common
