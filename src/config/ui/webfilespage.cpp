#include "webfilespage.h"

namespace tarn::config {

WebFilesPage::WebFilesPage(const PageContext &context, QWidget *parent)
    : QGroupBox(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("GBLoadFiles"));
    setTitle(QStringLiteral("Load Web Files"));
}

WebFilesPage::~WebFilesPage() = default;

void WebFilesPage::HandleWebLoadReply(protocol::ByteView)
{
}

void WebFilesPage::connectionEnded()
{
}

void WebFilesPage::StatusBarClick()
{
}

} // namespace tarn::config
