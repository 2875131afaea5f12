/*
 * Shows one modal file dialog per call, set up from the request, and hands back the chosen names.
 * No state is kept between calls, and a cancelled dialog comes back as an empty result.
 */
#include "qtfiledialogs.h"

#include <QFileDialog>

namespace tarn::common {

QStringList QtFileDialogs::openFiles(QWidget *parent, const OpenFileRequest &request)
{
    QFileDialog dialog(parent, request.caption, request.directory, request.filter);
    // `mustExist` counts only when a single name is asked for.
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt has no "several names, not necessarily existing": several always means existing ones.
    if (request.allowSeveral)
        dialog.setFileMode(QFileDialog::ExistingFiles);
    else
        dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!request.selectedFilter.isEmpty())
        dialog.selectNameFilter(request.selectedFilter);
    // Cancelling gives an empty list, so callers need no separate flag for it.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString QtFileDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &directory,
                                    const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

} // namespace tarn::common
