#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace Ui {
class TAboutForm;
}

namespace tarn::common {

enum class AboutVariant { Controller, Upgrader };

// What one program's About box shows and opens; the links are settings of the build.
struct AboutSettings {
    QString title;
    QString version;
    QString webText;
    QUrl webLink;
    QUrl mailLink;
    QSize clientSize;
};

AboutSettings aboutSettings(AboutVariant variant);

// Asks the desktop to open a link with its default handler; the outcome is not reported.
using LinkOpener = std::function<void(const QUrl &)>;
void openWithDesktop(const QUrl &link);

// The About box of both programs, shown modeless. Each time it is shown it places itself 50
// pixels right of and below the main window's top-left corner.
class TAboutForm : public QDialog {
    Q_OBJECT

public:
    TAboutForm(AboutVariant variant, QWidget *mainWindow, LinkOpener openLink = openWithDesktop);
    ~TAboutForm() override;

public Q_SLOTS:
    void HttpLabelClick();
    void MailImageClick();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void showEnvelope();

private:
    void FormShow();
    void colourLink();

    std::unique_ptr<Ui::TAboutForm> m_ui;
    AboutSettings m_settings;
    QWidget *m_mainWindow;
    LinkOpener m_openLink;
};

} // namespace tarn::common
