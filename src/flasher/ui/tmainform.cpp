#include "tmainform.h"

#include "ui_tmainform.h"

#include "flasher/bootfilecheck.h"

#include "common/arpreset.h"
#include "common/errorreporter.h"
#include "common/filedialogs.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "common/ui/windowfit.h"
#include "discovery/scanreply.h"
#include "netclient/pinger.h"
#include "protocol/texts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <cstdio>
#include <variant>

namespace tarn::flasher {

namespace {

const QString Title = QStringLiteral("TarnFlasher");

// The client area the window was drawn for, below its menu bar.
constexpr QSize NominalClientSize(532, 254);

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

common::MessageIcon iconOf(MessageIcon icon)
{
    return icon == MessageIcon::Error ? common::MessageIcon::Error : common::MessageIcon::Warning;
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

protocol::Bytes bytesOf(const QByteArray &data)
{
    return protocol::Bytes(data.begin(), data.end());
}

QString sizeText(std::size_t size)
{
    return QStringLiteral("%1 Bytes").arg(size);
}

} // namespace

TMainForm::TMainForm(common::MessageBoxes &boxes, common::FileDialogs &dialogs, QWidget *parent)
    // A fixed window whose border offers the system menu only.
    : QMainWindow(parent,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                      | Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::TMainForm>())
    , m_boxes(boxes)
    , m_dialogs(dialogs)
    , m_sequence(new UpgradeSequence(boxes, this))
    , m_pinger(new netclient::Pinger(this))
{
    m_ui->setupUi(this);
    setWindowTitle(Title);
    createStatusPanels();
    connectControls();
    reserveRoomForValues();
    common::fixMainWindowSize(*this, NominalClientSize);
}

// The window's size is fixed: the labels that show a size or a version get the room of the
// longest they can show from the start, so that a file chosen later never squeezes its row.
void TMainForm::reserveRoomForValues()
{
    for (QLabel *label : {m_ui->BootFileLengthLabel, m_ui->WebFileLengthLabel})
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(sizeText(999999)));
    for (QLabel *label : {m_ui->OldVersionLabel, m_ui->NewVersionLabel})
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("000.000")));
}

TMainForm::~TMainForm() = default;

void TMainForm::createStatusPanels()
{
    m_tcpPanel = new QLabel(QStringLiteral("TCP Communication"), m_ui->StatusBar);
    m_tcpPanel->setObjectName(QStringLiteral("TcpPanel"));
    m_tcpPanel->setMinimumWidth(250);
    m_httpPanel = new QLabel(QStringLiteral("HTTP Communication"), m_ui->StatusBar);
    m_httpPanel->setObjectName(QStringLiteral("HttpPanel"));
    m_httpPanel->setMinimumWidth(50);
    m_ui->StatusBar->addWidget(m_tcpPanel);
    m_ui->StatusBar->addWidget(m_httpPanel, 1);
}

void TMainForm::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->StartB, &QPushButton::clicked, this, &TMainForm::StartBClick);
    connectGuarded(m_ui->ScanB, &QPushButton::clicked, this, &TMainForm::ScanBClick);
    connectGuarded(m_ui->BOpenFileBin, &QPushButton::clicked, this, &TMainForm::BOpenFileBinClick);
    connectGuarded(m_ui->BOpenFileWeb, &QPushButton::clicked, this, &TMainForm::BOpenFileWebClick);
    connectGuarded(m_ui->ResetARP1, &QAction::triggered, this, &TMainForm::ResetARP1Click);
    connectGuarded(m_ui->MenuAbout, &QAction::triggered, this, &TMainForm::MenuAboutClick);
    connectGuarded(m_pinger, &netclient::Pinger::finished, this, &TMainForm::pingAnswered);

    connectGuarded(m_sequence, &UpgradeSequence::memoLine, this, &TMainForm::addMemoLine);
    connectGuarded(m_sequence, &UpgradeSequence::lastMemoLineReplaced, this, &TMainForm::replaceLastMemoLine);
    connect(m_sequence, &UpgradeSequence::tcpPanelText, m_tcpPanel, &QLabel::setText);
    connect(m_sequence, &UpgradeSequence::httpPanelText, m_httpPanel, &QLabel::setText);
    connect(m_sequence, &UpgradeSequence::progressChanged, m_ui->PBLoadingFiles, &QProgressBar::setValue);
    connect(m_sequence, &UpgradeSequence::moduleStatus, m_ui->StatusLabel, &QLabel::setText);
    connect(m_sequence, &UpgradeSequence::oldVersionText, m_ui->OldVersionLabel, &QLabel::setText);
    connectGuarded(m_sequence, &UpgradeSequence::finished, this, &TMainForm::sequenceFinished);
}

void TMainForm::setCommandLine(const CommandLine &commandLine)
{
    m_commandLine = commandLine;
    m_sequence->setAutoMode(commandLine.autoMode);
    if (commandLine.autoMode) {
        connect(m_sequence, &UpgradeSequence::failed, this, [](const QString &reason) {
            std::fprintf(stderr, "Error: %s\n", reason.toLocal8Bit().constData());
            std::fflush(stderr);
        });
    }
}

void TMainForm::setModulePorts(const ModulePorts &ports)
{
    m_sequence->setPorts(ports);
}

QString TMainForm::tcpPanelText() const
{
    return m_tcpPanel->text();
}

QString TMainForm::httpPanelText() const
{
    return m_httpPanel->text();
}

void TMainForm::moduleChosen(const discovery::TModule &module)
{
    moduleChosen(qText(module.IPAddress), qText(module.Version), module.VersionValue.value_or(0),
                 module.DeviceTypeValue.value_or(0));
}

void TMainForm::moduleChosen(const QString &address, const QString &versionText, std::int32_t versionValue,
                             std::int32_t deviceTypeValue)
{
    m_ui->EIPAdress->setText(address);
    m_ui->OldVersionLabel->setText(versionText);
    m_sequence->setKnownDevice({deviceTypeValue, versionValue});
    show();
}

// Files.

std::optional<QString> TMainForm::pickOneFile(const QString &pipeFilter)
{
    common::OpenFileRequest request;
    request.directory = QCoreApplication::applicationDirPath();
    request.filter = common::qtNameFilters(pipeFilter);
    request.allowSeveral = true;
    request.mustExist = true;
    const QStringList chosen = m_dialogs.openFiles(this, request);
    if (chosen.size() != 1)
        return std::nullopt;
    return chosen.front();
}

void TMainForm::BOpenFileBinClick()
{
    if (const auto path = pickOneFile(QStringLiteral("Boot file (*.bin)|*.bin|All files (*.*)|*.*")))
        OpenBootFile(*path);
}

void TMainForm::BOpenFileWebClick()
{
    if (const auto path = pickOneFile(QStringLiteral("Web files (*.web)|*.web|All files (*.*)|*.*")))
        OpenWebFile(*path);
}

void TMainForm::dropBootFile()
{
    m_bootFile.reset();
    m_ui->BootFileLabel->setText(QStringLiteral("---"));
    m_ui->BootFileLengthLabel->setText(sizeText(0));
    m_ui->NewVersionLabel->setText(QStringLiteral("--.--"));
}

bool TMainForm::OpenBootFile(const QString &path)
{
    const auto showRejection = [this](const BootFileRejection &rejection) {
        m_boxes.inform(nullptr, qText(rejection.caption), qText(rejection.message), iconOf(rejection.icon));
    };
    if (const auto rejection = checkBootFileName(path.toStdString(), QFileInfo::exists(path))) {
        showRejection(*rejection);
        return false;
    }
    dropBootFile();
    const std::optional<QByteArray> content = readWholeFile(path);
    if (!content) {
        showRejection(unreadableBootFile(path.toStdString()));
        return false;
    }
    auto parsed = ParseBootFile(bytesOf(*content));
    if (const auto *rejection = std::get_if<BootFileRejection>(&parsed)) {
        showRejection(*rejection);
        return false;
    }
    BootFile file = std::get<BootFile>(std::move(parsed));
    if (!m_commandLine.autoMode) {
        const KnownDevice &known = m_sequence->knownDevice();
        const DeviceCheck check = CheckFileForDevice(file, known.KnownDeviceType, known.KnownDeviceVersion, false);
        if (const auto *rejection = std::get_if<BootFileRejection>(&check)) {
            showRejection(*rejection);
            return false;
        }
        if (std::holds_alternative<AskDowngrade>(check)
            && !m_boxes.askYesNo(nullptr, QString::fromLatin1(AskDowngrade::caption),
                                 QString::fromLatin1(AskDowngrade::question), iconOf(AskDowngrade::icon)))
            return false;
    }
    m_ui->BootFileLabel->setText(QFileInfo(path).fileName());
    m_ui->NewVersionLabel->setText(qText(protocol::VersionText(file.FileFirmwareVersion)));
    m_ui->BootFileLengthLabel->setText(sizeText(file.content.size()));
    m_bootFile = std::move(file);
    return true;
}

bool TMainForm::OpenWebFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        m_boxes.inform(nullptr, QStringLiteral("Error"), QStringLiteral("The *.web file does not exist."),
                       common::MessageIcon::Error);
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || name.mid(dot) != QLatin1String(".web")) {
        m_boxes.inform(nullptr, QStringLiteral("Error"), QStringLiteral("Wrong extension file: *.web"),
                       common::MessageIcon::Error);
        return false;
    }
    const std::optional<QByteArray> content = readWholeFile(path);
    if (!content) {
        m_boxes.inform(nullptr, QStringLiteral("Error"), QStringLiteral("The file %1 cannot be read.").arg(path),
                       common::MessageIcon::Error);
        return false;
    }
    m_webFile = bytesOf(*content);
    m_ui->WebFileLabel->setText(name);
    m_ui->WebFileLengthLabel->setText(sizeText(m_webFile->size()));
    return true;
}

// The sequence.

void TMainForm::StartBClick()
{
    if (!m_bootFile && !m_webFile) {
        addMemoLine(QStringLiteral("No boot file or web file has been selected"));
        return;
    }
    if (!m_commandLine.autoMode)
        m_boxes.inform(this, Title,
                       QStringLiteral("WARNING - Do not remove power or network connection during uploading."),
                       common::MessageIcon::Warning);
    EnableButtons(false);
    m_ui->BootLoaderStateMemo->clear();
    m_ui->PBLoadingFiles->setValue(0);
    m_sequence->start(m_ui->EIPAdress->text(), m_bootFile, m_webFile);
}

void TMainForm::EnableButtons(bool enabled)
{
    for (QWidget *button : {static_cast<QWidget *>(m_ui->StartB), static_cast<QWidget *>(m_ui->ScanB),
                            static_cast<QWidget *>(m_ui->BOpenFileBin), static_cast<QWidget *>(m_ui->BOpenFileWeb)})
        button->setEnabled(enabled);
}

void TMainForm::addMemoLine(const QString &line)
{
    m_ui->BootLoaderStateMemo->appendPlainText(line);
    Q_EMIT memoLineWritten(line);
}

void TMainForm::replaceLastMemoLine(const QString &line)
{
    QTextCursor cursor(m_ui->BootLoaderStateMemo->document()->lastBlock());
    cursor.select(QTextCursor::BlockUnderCursor);
    cursor.removeSelectedText();
    m_ui->BootLoaderStateMemo->appendPlainText(line);
    Q_EMIT memoLineWritten(line);
}

void TMainForm::sequenceFinished(bool success)
{
    EnableButtons(true);
    if (m_commandLine.autoMode)
        endAutoRun(success ? ExitSuccess : ExitFailure);
}

void TMainForm::endAutoRun(int status)
{
    m_exitStatus = status;
    close();
}

// Start-up, automatic mode: address, files, ping, then Start; the first failure closes the window.

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_placed) {
        m_placed = true;
        common::centreOnScreen(*this);
    }
    if (m_commandLine.autoMode && !m_autoStarted) {
        m_autoStarted = true;
        // After the window is on screen, so that a box it shows has it behind.
        QTimer::singleShot(0, this, [this] { common::guarded([this] { FormShow(); }); });
    }
}

void TMainForm::FormShow()
{
    const QString address = m_commandLine.ParamIP.value_or(QString());
    bool dotted = false;
    try {
        dotted = protocol::IsDottedAddress(address.toStdString()).value();
    } catch (const protocol::ConversionError &) {
        common::reportCurrentException(nullptr);
        endAutoRun(ExitFailure);
        return;
    }
    if (!dotted) {
        std::fprintf(stderr, "Error: '%s' is not a valid IP address\n", address.toLocal8Bit().constData());
        endAutoRun(ExitFailure);
        return;
    }
    if (m_commandLine.ParamWebFile && !OpenWebFile(*m_commandLine.ParamWebFile)) {
        endAutoRun(ExitFailure);
        return;
    }
    if (m_commandLine.ParamBootFile && !OpenBootFile(*m_commandLine.ParamBootFile)) {
        endAutoRun(ExitFailure);
        return;
    }
    m_pinger->ping(address);
}

void TMainForm::pingAnswered(bool answered)
{
    const QString address = m_commandLine.ParamIP.value_or(QString());
    if (!answered) {
        m_boxes.inform(nullptr, QStringLiteral("Error"),
                       QStringLiteral("No device has been connected at IP address: %1").arg(address),
                       common::MessageIcon::Error);
        endAutoRun(ExitFailure);
        return;
    }
    m_ui->EIPAdress->setText(address);
    StartBClick();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    FormClose();
    QMainWindow::closeEvent(event);
}

void TMainForm::FormClose()
{
    if (m_scanDialog)
        m_scanDialog->close();
}

void TMainForm::ScanBClick()
{
    if (!m_scanDialog)
        return;
    m_scanDialog->show();
    hide();
}

void TMainForm::ResetARP1Click()
{
    common::ResetARPEntry(m_ui->EIPAdress->text());
}

void TMainForm::MenuAboutClick()
{
    if (m_aboutBox)
        m_aboutBox->show();
}

} // namespace tarn::flasher
