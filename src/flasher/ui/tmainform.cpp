#include "tmainform.h"

#include "ui_tmainform.h"

#include "flasher/automaticrun.h"
#include "flasher/upgradefiles.h"

#include "common/arpreset.h"
#include "common/errorreporter.h"
#include "common/filedialogs.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "common/ui/indicatorlook.h"
#include "common/ui/windowfit.h"
#include "discovery/scanreply.h"
#include "protocol/texts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace tarn::flasher {

namespace {

// The client area the window was drawn for, below its menu bar.
constexpr QSize NominalClientSize(532, 254);

const QString NoStatus = QStringLiteral("----");
const QString GetSuccess = QStringLiteral("HTTP - Get Success"); // HttpBootTest's, for a body that came

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

// Failed has no text of its own in the switch: it takes the final return, as would a value that is
// not listed.
QString linkText(LinkState state)
{
    switch (state) {
    case LinkState::InvalidAddress:
        return QStringLiteral("TCP - Invalid IP Address !");
    case LinkState::Connecting:
        return QStringLiteral("TCP - Connecting...");
    case LinkState::Connected:
        return QStringLiteral("TCP - Connected");
    case LinkState::Disconnected:
        return QStringLiteral("TCP - Disconnected");
    case LinkState::Failed:
        break;
    }
    return QStringLiteral("TCP - Error of connection");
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
    , m_policy(*this)
    , m_sequence(new UpgradeSequence(m_policy, this))
{
    m_ui->setupUi(this);
    setWindowTitle(QString::fromLatin1(ProgramTitle));
    m_sequence->setRebootTimeout(m_rebootTimeoutMs);
    createStatusPanels();
    connectControls();
    reserveRoomForValues();
    greyAddressField();
    // The style's own line is painted under the text area at fractional scales and vanishes at the
    // top and left; in a dark palette it takes the field's colour.
    common::drawFrameWhole(*m_ui->BootLoaderStateMemo);
    common::fixMainWindowSize(*this, NominalClientSize);
}

// The address comes from the scan or the command line and cannot be edited: its field takes the
// window's background instead of an edit's base, as the controller's read-only fields do, in
// whichever palette the desktop gives. A click still selects it for copying; Tab passes it by,
// so it never holds the focus ring of an edit that waits for typing.
void TMainForm::greyAddressField()
{
    // Only the Base colour is replaced in the field's own palette; the other colours stay as they
    // were.
    QPalette greyed = m_ui->EIPAdress->palette();
    greyed.setColor(QPalette::Base, palette().color(QPalette::Window));
    m_ui->EIPAdress->setPalette(greyed);
    m_ui->EIPAdress->setFocusPolicy(Qt::ClickFocus);
}

void TMainForm::changeEvent(QEvent *event)
{
    // The colour set by hand on the field would not follow a change of the desktop's palette, so
    // it is taken afresh from the window. Setting the field's palette sends its event to the field
    // and not to this window, so this does not call itself again.
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        greyAddressField();
}

// The window's size is fixed: the labels that show a size or a version get the room of the
// longest they can show from the start, so that a file chosen later never squeezes its row.
void TMainForm::reserveRoomForValues()
{
    for (QLabel *label : {m_ui->BootFileLengthLabel, m_ui->WebFileLengthLabel})
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(sizeText(999999)));
    for (QLabel *label : {m_ui->OldVersionLabel, m_ui->NewVersionLabel})
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("000.000")));
    // The address field, read-only, shows the whole of the longest address, at 150 % too.
    m_ui->EIPAdress->setMinimumWidth(common::lineEditWidthFor(*m_ui->EIPAdress, QStringLiteral("255.255.255.255")));
}

// Defined here because the header only declares Ui::TMainForm, and the unique_ptr needs the
// complete type to delete it.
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
    // The stretch of 1 gives this panel the rest of the bar, while the TCP panel, added without a
    // stretch, keeps to the room it needs.
    m_ui->StatusBar->addWidget(m_httpPanel, 1);
}

// Runs once, from the constructor: a second call would connect each signal again and every click
// or step would be handled twice.
void TMainForm::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->StartB, &QPushButton::clicked, this, &TMainForm::StartBClick);
    connectGuarded(m_ui->ScanB, &QPushButton::clicked, this, &TMainForm::ScanBClick);
    connectGuarded(m_ui->BOpenFileBin, &QPushButton::clicked, this, &TMainForm::BOpenFileBinClick);
    connectGuarded(m_ui->BOpenFileWeb, &QPushButton::clicked, this, &TMainForm::BOpenFileWebClick);
    connectGuarded(m_ui->ResetARP1, &QAction::triggered, this, &TMainForm::ResetARP1Click);
    connectGuarded(m_ui->MenuAbout, &QAction::triggered, this, &TMainForm::MenuAboutClick);

    // The sequence reports only through these signals. The handlers keep the memo, the bar and the
    // buttons in step, while the HTTP and module status texts go straight to their labels.
    connectGuarded(m_sequence, &UpgradeSequence::started, this, &TMainForm::sequenceStarted);
    connectGuarded(m_sequence, &UpgradeSequence::happened, this, &TMainForm::sequenceEvent);
    connectGuarded(m_sequence, &UpgradeSequence::linkChanged, this, &TMainForm::showLink);
    connect(m_sequence, &UpgradeSequence::httpStatus, m_httpPanel, &QLabel::setText);
    connectGuarded(m_sequence, &UpgradeSequence::progressChanged, this, &TMainForm::uploadProgress);
    connect(m_sequence, &UpgradeSequence::moduleStatus, m_ui->StatusLabel, &QLabel::setText);
    connectGuarded(m_sequence, &UpgradeSequence::versionRead, this, &TMainForm::showVersionRead);
    connectGuarded(m_sequence, &UpgradeSequence::finished, this, &TMainForm::sequenceFinished);
}

void TMainForm::setCommandLine(const CommandLine &commandLine)
{
    m_commandLine = commandLine;
    delete m_automaticRun;
    m_automaticRun = nullptr;
    if (!commandLine.autoMode)
        return;
    m_automaticRun = new AutomaticRun(commandLine, *m_sequence, m_policy, stdout, stderr, this);
    m_automaticRun->setRebootTimeout(m_rebootTimeoutMs);
    common::connectGuarded(m_automaticRun, &AutomaticRun::filesAccepted, this, &TMainForm::showFiles);
    connect(m_automaticRun, &AutomaticRun::moduleAnswered, m_ui->EIPAdress, &QLineEdit::setText);
    common::connectGuarded(m_automaticRun, &AutomaticRun::finished, this, &TMainForm::endAutoRun);
    // The run's module and no button of an operator's run, from before its first step to its end.
    m_ui->EIPAdress->setText(commandLine.ParamIP.value_or(QString()));
    EnableButtons(false);
}

int TMainForm::exitStatus() const
{
    return m_automaticRun ? m_automaticRun->exitStatus() : ExitFailed;
}

// This is the one notice given the window as its parent; the downgrade question and the other
// notices are shown without one.
void TMainForm::Policy::warnBeforeStart()
{
    m_form.showNotice(startWarningWords(), &m_form);
}

bool TMainForm::Policy::acceptDowngrade()
{
    const NoticeWords words = downgradeQuestionWords();
    // Return or Escape on a downgrade must not load an older firmware: No is the default.
    return m_form.m_boxes.askYesNoDefaultNo(nullptr, words.caption, words.text, words.icon);
}

void TMainForm::Policy::tell(const UpgradeNotice &notice)
{
    m_form.showNotice(noticeWords(notice));
}

void TMainForm::showNotice(const NoticeWords &words, QWidget *parent)
{
    m_boxes.inform(parent, words.caption, words.text, words.icon);
}

void TMainForm::setModulePorts(const ModulePorts &ports)
{
    m_sequence->setPorts(ports);
}

void TMainForm::setRebootTimeout(int milliseconds)
{
    m_rebootTimeoutMs = milliseconds;
    m_sequence->setRebootTimeout(milliseconds);
    if (m_automaticRun)
        m_automaticRun->setRebootTimeout(milliseconds);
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
    // A number the scan did not get is passed on as 0, while the version text is shown just as the
    // module gave it.
    moduleChosen(qText(module.IPAddress), qText(module.Version), module.VersionValue.value_or(0),
                 module.DeviceTypeValue.value_or(0));
}

void TMainForm::moduleChosen(const QString &address, const QString &versionText, std::int32_t versionValue,
                             std::int32_t deviceTypeValue)
{
    m_ui->EIPAdress->setText(address);
    m_ui->OldVersionLabel->setText(versionText);
    // The device type goes first here, the reverse of the order of this method's parameters. Both
    // are plain 32-bit integers, so the compiler would not notice a swap.
    m_sequence->setKnownDevice({deviceTypeValue, versionValue});
    show();
}

// Files.

std::optional<QString> TMainForm::pickOneFile(const QString &caption, const QString &pipeFilter)
{
    common::OpenFileRequest request;
    request.caption = caption;
    request.directory = QCoreApplication::applicationDirPath();
    request.filter = common::qtNameFilters(pipeFilter);
    request.allowSeveral = true;
    request.mustExist = true;
    const QStringList chosen = m_dialogs.openFiles(this, request);
    // The dialog lets several files be marked, but only a choice of exactly one counts. An empty
    // list and a list of two both come back as no choice, and the file already held stays.
    if (chosen.size() != 1)
        return std::nullopt;
    return chosen.front();
}

void TMainForm::BOpenFileBinClick()
{
    // The result of OpenBootFile is not needed here, as a refused file has already been reported
    // through the policy.
    if (const auto path = pickOneFile(QStringLiteral("Open boot file"),
                                      QStringLiteral("Boot file (*.bin)|*.bin|All files (*.*)|*.*")))
        OpenBootFile(*path);
}

void TMainForm::BOpenFileWebClick()
{
    if (const auto path = pickOneFile(QStringLiteral("Open web bundle"),
                                      QStringLiteral("Web files (*.web)|*.web|All files (*.*)|*.*")))
        OpenWebFile(*path);
}

// The field and its three labels are reset together, so that the window never shows the name, size
// or version of a file it no longer holds.
void TMainForm::dropBootFile()
{
    m_bootFile.reset();
    m_ui->BootFileLabel->setText(QStringLiteral("---"));
    m_ui->BootFileLengthLabel->setText(sizeText(0));
    m_ui->NewVersionLabel->setText(QStringLiteral("--.--"));
}

// The file is refused by name before the held one is dropped, by content or by the module
// after; the module's check (with its downgrade question) needs a module picked in the scan.
bool TMainForm::OpenBootFile(const QString &path)
{
    const auto refuse = [this](const FileRefusal &refusal) {
        m_policy.tell({UpgradeNotice::Kind::FileRefused, refusal.rejection, {}});
        return false;
    };
    auto loaded = loadBootFile(path);
    if (!loaded && loaded.error().rule == FileRefusal::Rule::Name)
        return refuse(loaded.error());
    clearLastRun();
    dropBootFile();
    if (!loaded)
        return refuse(loaded.error());
    BootFile file = *std::move(loaded);
    const KnownDevice &known = m_sequence->knownDevice();
    if (!autoMode() && !acceptBootFileFor(file, known.KnownDeviceType, known.KnownDeviceVersion, m_policy))
        return false;
    holdBootFile(path, std::move(file));
    return true;
}

void TMainForm::holdBootFile(const QString &path, BootFile file)
{
    m_ui->BootFileLabel->setText(QFileInfo(path).fileName());
    m_ui->NewVersionLabel->setText(qText(protocol::VersionText(file.FileFirmwareVersion)));
    m_ui->BootFileLengthLabel->setText(sizeText(file.content.size()));
    // Moved last: the labels above still read the version and the size from the parameter, whose
    // content is gone after this line.
    m_bootFile = std::move(file);
}

bool TMainForm::OpenWebFile(const QString &path)
{
    auto loaded = loadWebFile(path);
    if (!loaded) {
        m_policy.tell({UpgradeNotice::Kind::FileRefused, loaded.error().rejection, {}});
        return false;
    }
    clearLastRun();
    holdWebFile(path, *std::move(loaded));
    return true;
}

// A new file makes a new run: the last one's lines, bar and module status are not its own.
void TMainForm::clearLastRun()
{
    if (m_sequence->isRunning())
        return;
    m_ui->BootLoaderStateMemo->clear();
    m_progress = RunProgress();
    showProgress();
    m_ui->StatusLabel->setText(NoStatus);
}

void TMainForm::holdWebFile(const QString &path, protocol::Bytes content)
{
    // The parameter is empty of use after this move, so the size shown below is read from the
    // field instead.
    m_webFile = std::move(content);
    m_ui->WebFileLabel->setText(QFileInfo(path).fileName());
    m_ui->WebFileLengthLabel->setText(sizeText(m_webFile->size()));
}

// The automatic run's files, accepted below the window: shown and held as a choice would be.
void TMainForm::showFiles(const AutomaticFiles &files)
{
    // Either file may be absent, and then its labels and field stay as they are. The contents are
    // passed by value, so the window holds copies and the run's own files are untouched.
    if (files.web)
        holdWebFile(files.webPath, *files.web);
    if (files.boot) {
        dropBootFile();
        holdBootFile(files.bootPath, *files.boot);
    }
}

// The sequence.

void TMainForm::StartBClick()
{
    if (!m_bootFile && !m_webFile) {
        addMemoLine(QStringLiteral("No boot file or web file has been selected"));
        return;
    }
    // The buttons and the memo are left alone here; they change when the sequence sends started,
    // so a start that does not get that far leaves the window as it was.
    m_sequence->start(m_ui->EIPAdress->text(), m_bootFile, m_webFile);
}

// After the policy's warning, before anything is sent.
void TMainForm::sequenceStarted()
{
    EnableButtons(false);
    m_ui->BootLoaderStateMemo->clear();
    m_ui->StatusLabel->setText(NoStatus);
    m_retryLineShown = false;
    m_closeWhenEnded = false;
    m_progress.start(m_bootFile.has_value(), m_webFile.has_value());
    showProgress();
}

void TMainForm::sequenceEvent(const UpgradeEvent &event)
{
    switch (event.kind) {
    case UpgradeEventKind::BootUploadStarted:
    case UpgradeEventKind::WebUploadStarted:
        // Each upload's status is its own module's words, none left from the one before.
        m_ui->StatusLabel->setText(NoStatus);
        break;
    case UpgradeEventKind::BootTestFailed:
        // The GET itself worked; what it brought back is not the boot file sent.
        if (m_httpPanel->text() == GetSuccess)
            m_httpPanel->setText(GetSuccess + QStringLiteral("; the record differs"));
        break;
    default:
        break;
    }
    m_progress.event(event);
    showProgress();
    if (event.replacesLast())
        replaceLastMemoLine(eventText(event));
    else
        addMemoLine(eventText(event));
}

// Every attempt to reach the module after the fixed wait is shown on one line, rewritten, with
// the time since the reset.
void TMainForm::showLink(LinkState state)
{
    m_tcpPanel->setText(linkText(state));
    const std::optional<int> seconds = m_progress.retryAfterReset(state);
    if (!seconds)
        return;
    const QString line = RunProgress::retryText(*seconds, m_rebootTimeoutMs);
    if (m_retryLineShown)
        replaceLastMemoLine(line);
    else
        addMemoLine(line);
    m_retryLineShown = true;
}

void TMainForm::uploadProgress(int percent)
{
    // A percentage that arrives outside the two upload steps does not move the bar.
    m_progress.uploadProgress(percent);
    showProgress();
}

// Each version the module reports is the one it runs now: the label of the old version keeps
// the latest, the new one after the reset included.
void TMainForm::showVersionRead(const VersionRead &read)
{
    m_ui->OldVersionLabel->setText(qText(protocol::VersionText(read.version)));
}

void TMainForm::showProgress()
{
    m_ui->PBLoadingFiles->setFormat(m_progress.barFormat());
    m_ui->PBLoadingFiles->setValue(m_progress.percent());
}

void TMainForm::EnableButtons(bool enabled)
{
    // Only the four buttons are switched; the menu's ARP reset and About entries stay available
    // during a run.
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
    // Selecting the block under the cursor takes in the line break before it, so removing it
    // leaves no empty line. From the lines A and B the memo goes to A alone, and the append then
    // gives A and C.
    QTextCursor cursor(m_ui->BootLoaderStateMemo->document()->lastBlock());
    cursor.select(QTextCursor::BlockUnderCursor);
    cursor.removeSelectedText();
    m_ui->BootLoaderStateMemo->appendPlainText(line);
    Q_EMIT memoLineWritten(line);
}

// The run's last line says how it ended, with the versions before and after.
void TMainForm::sequenceFinished(const UpgradeOutcome &outcome)
{
    const KnownDevice &known = m_sequence->knownDevice();
    std::optional<std::int32_t> knownVersion;
    if (known.KnownDeviceType != KnownDevice{}.KnownDeviceType)
        knownVersion = known.KnownDeviceVersion;
    m_progress.finished(outcome);
    showProgress();
    addMemoLine(outcomeText(outcome, knownVersion));
    // An automatic run's window closes at its end: nothing in it is the operator's to press.
    EnableButtons(!autoMode());
    if (m_closeWhenEnded)
        close();
}

// The status in the signal is not used, because exitStatus() asks the run itself. close() goes
// through closeEvent, so the scan dialog is closed as well.
void TMainForm::endAutoRun(int)
{
    close();
}

// Start-up, automatic mode: the automatic run once the window is on screen; its end closes it.

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only the first show centres the window. When it comes back after a scan it stays where the
    // operator had moved it.
    if (!m_placed) {
        m_placed = true;
        common::centreOnScreen(*this);
    }
    if (m_automaticRun && !m_autoStarted) {
        // Set before the timer fires, so that a second show event in between cannot queue a second
        // start.
        m_autoStarted = true;
        // After the window is on screen, so that a box it shows has it behind.
        QTimer::singleShot(0, this, [this] { common::guarded([this] { FormShow(); }); });
    }
}

// Needs an automatic run: the only caller is the timer in showEvent, which is set only when there
// is one.
void TMainForm::FormShow()
{
    m_automaticRun->start();
}

// Closing while a run changes the module asks first, No (go on) the default; a stop lets the
// step under way end and closes the window with the run.
void TMainForm::closeEvent(QCloseEvent *event)
{
    if (m_asking || (m_sequence->isRunning() && !mayCloseDuringRun())) {
        event->ignore();
        return;
    }
    FormClose();
    QMainWindow::closeEvent(event);
}

bool TMainForm::mayCloseDuringRun()
{
    if (m_closeWhenEnded)
        return false; // already stopping: the window closes when the step under way has ended
    m_asking = true;
    const bool stop = m_boxes.askYesNoDefaultNo(this, QString::fromLatin1(ProgramTitle), m_progress.closeQuestion(),
                                                common::MessageIcon::Warning);
    m_asking = false;
    // The run ended meanwhile: an automatic run's window goes with it, as does one whose run a
    // signal stopped while the question was up.
    if (!m_sequence->isRunning())
        return stop || autoMode() || m_closeWhenEnded;
    if (stop && !m_closeWhenEnded)
        stopRun(m_progress.stopText(QStringLiteral("Closing"), 1), 1);
    return false;
}

// Stops the run as a signal or the close question asked (the first time as stop() does, then
// at once), with a line in the memo; the window closes once the run has ended.
void TMainForm::stopRun(const QString &line, int count)
{
    addMemoLine(line);
    m_closeWhenEnded = true;
    if (count > 1)
        m_sequence->abort();
    else
        m_sequence->stop();
}

// SIGINT or SIGTERM: told as the close question tells it, then the run ends as stop() allows
// and the window closes; an automatic run says so on the console as well.
bool TMainForm::interrupted(int count)
{
    const QString line = m_progress.stopText(QStringLiteral("Interrupted"), count);
    if (m_automaticRun) {
        if (m_automaticRun->isFinished())
            return false;
        addMemoLine(line);
        m_automaticRun->interrupt(count); // its end closes the window
        return m_sequence->isRunning();
    }
    if (!m_sequence->isRunning())
        return false;
    stopRun(line, count);
    return m_sequence->isRunning();
}

// The scan dialog is a window of its own, and the program ends when the last window closes, so one
// left open would keep it running.
void TMainForm::FormClose()
{
    if (m_scanDialog)
        m_scanDialog->close();
}

void TMainForm::ScanBClick()
{
    // Without a scan dialog the window stays, since hiding it would leave the operator no way
    // back.
    if (!m_scanDialog)
        return;
    // The dialog appears before this window goes, so there is no moment with neither on screen.
    // Picking a module brings the window back through moduleChosen.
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
