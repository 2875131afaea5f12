/*
 * Fills an About box from the settings of one program and opens its web or mail link when the
 * matching label is clicked. The constructor sets texts, picture and colour before it fixes the
 * size, since the size depends on what the labels hold. Later events keep the look current: a
 * palette change recolours the link, and each showing redraws the envelope and places the box
 * again.
 */
#include "taboutform.h"
#include "ui_taboutform.h"

#include "drawnpicture.h"
#include "windowfit.h"

#include "common/guarded.h"

#include <QDesktopServices>
#include <QPainter>
#include <QPixmap>

namespace tarn::common {

namespace {

// Where the box sits relative to the main window's top-left corner, in pixels.
constexpr QPoint OffsetFromMainWindow(50, 50);

// In logical pixels; the screen's ratio is passed separately when the picture is drawn.
constexpr int EnvelopeSide = 32;

constexpr QColor Navy(0, 0, 128);

void drawEnvelope(QPainter &painter)
{
    // The body spans 2.5 to 29.5 across and 7.5 to 25.5 down, which leaves room for the 1.5 wide
    // pen inside the 32 pixel square.
    const QRectF body(2.5, 7.5, 27, 18);
    painter.setPen(QPen(QColor(0, 0, 128), 1.5));
    painter.setBrush(QColor(255, 250, 225));
    painter.drawRect(body);
    // The tip lies at (16, 17.5). The lower folds below end at (12.5, 15.5) and (19.5, 15.5), just
    // under the flap's edges.
    const QPointF flapTip(body.center().x(), body.top() + 10);
    painter.drawPolyline(QPolygonF({body.topLeft(), flapTip, body.topRight()}));
    painter.drawLine(body.bottomLeft(), QPointF(body.left() + 10, body.top() + 8));
    painter.drawLine(body.bottomRight(), QPointF(body.right() - 10, body.top() + 8));
}

} // namespace

AboutSettings aboutSettings(AboutVariant variant)
{
    switch (variant) {
    case AboutVariant::Controller:
        return {QStringLiteral("Tarn-TCP controller"),
                QStringLiteral("Version 3.5 (09/03/2007)"),
                QStringLiteral(TARN_CONTROLLER_ABOUT_WEB_TEXT),
                QUrl(QStringLiteral(TARN_CONTROLLER_ABOUT_WEB_LINK)),
                QUrl(QStringLiteral(TARN_CONTROLLER_ABOUT_MAIL_LINK)),
                QSize(169, 135)};
    case AboutVariant::Upgrader:
        return {QStringLiteral("Boot Loader Ethernet"),
                QStringLiteral("Version 1.9 (03/06/2005)"),
                QStringLiteral(TARN_FLASHER_ABOUT_WEB_TEXT),
                QUrl(QStringLiteral(TARN_FLASHER_ABOUT_WEB_LINK)),
                QUrl(QStringLiteral(TARN_FLASHER_ABOUT_MAIL_LINK)),
                QSize(155, 114)};
    }
    return {};
}

void openWithDesktop(const QUrl &link)
{
    QDesktopServices::openUrl(link);
}

TAboutForm::TAboutForm(AboutVariant variant, QWidget *mainWindow, LinkOpener openLink)
    : QDialog(mainWindow,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::TAboutForm>())
    , m_settings(aboutSettings(variant))
    , m_mainWindow(mainWindow)
    , m_openLink(std::move(openLink))
{
    // Creates the labels, so it must come before anything that uses them.
    m_ui->setupUi(this);
    m_ui->LabelTitre->setText(m_settings.title);
    m_ui->LabelVersion->setText(m_settings.version);
    m_ui->HttpLabel->setText(m_settings.webText);
    showEnvelope();
    colourLink();
    // The texts decide the width where the fonts need more than the nominal size.
    fixDialogSize(*this, m_settings.clientSize);

    connectGuarded(m_ui->HttpLabel, &ClickableLabel::clicked, this, &TAboutForm::HttpLabelClick);
    connectGuarded(m_ui->MailImage, &ClickableLabel::clicked, this, &TAboutForm::MailImageClick);
}

// Defined here because the unique_ptr needs the complete Ui::TAboutForm to delete it.
TAboutForm::~TAboutForm() = default;

void TAboutForm::HttpLabelClick()
{
    m_openLink(m_settings.webLink);
}

void TAboutForm::MailImageClick()
{
    m_openLink(m_settings.mailLink);
}

// The link is navy as it always was; on a dark background it takes the palette's link colour,
// which is drawn to be read there.
void TAboutForm::colourLink()
{
    QPalette linkPalette = m_ui->HttpLabel->palette();
    // The test reads the dialog's palette, not the label's, so the colour set here never
    // influences the next choice.
    linkPalette.setColor(QPalette::WindowText, isLightPalette(palette()) ? Navy : palette().color(QPalette::Link));
    m_ui->HttpLabel->setPalette(linkPalette);
}

// Setting the label's palette sends the change event to the label, not to this dialog, so
// recolouring does not call itself.
void TAboutForm::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        colourLink();
}

void TAboutForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    showEnvelope(); // at the ratio of the screen the box opens on
    FormShow();
}

void TAboutForm::showEnvelope()
{
    m_ui->MailImage->setPixmap(drawnPixmap(QSize(EnvelopeSide, EnvelopeSide), devicePixelRatioF(), drawEnvelope));
}

// Without a main window the position is left as it is. With one at (100, 80) the box goes to (150,
// 130), frame corner to frame corner.
void TAboutForm::FormShow()
{
    if (m_mainWindow)
        move(m_mainWindow->pos() + OffsetFromMainWindow);
}

} // namespace tarn::common
