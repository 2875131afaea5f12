#include "uartpage.h"

#include "ui_uartpage.h"

#include "common/filedialogs.h"
#include "common/guarded.h"
#include "common/messageboxes.h"
#include "common/ui/indicatorlook.h"
#include "config/modulesession.h"
#include "config/uartdisplay.h"

#include <QDir>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace tarn::config {

namespace {

// Long enough for a full send buffer typed as decimal values ("255 " per byte), so that a pasted
// text is never cut by the edit itself.
constexpr int MaxEditLength = 4 * static_cast<int>(UartSendBufferSize);

// Characters of the table's columns: the binary column is 8 wide, the others less.
constexpr int TableTabStopChars = 10;

// How long a word of the page stays in the status bar.
constexpr int StatusMs = 10000;

// Lines as the operator counts them: an empty memo has none, and a final line break starts none.
int lineCount(const QPlainTextEdit &memo)
{
    const QTextDocument *document = memo.document();
    if (document->isEmpty())
        return 0;
    int lines = document->blockCount();
    if (document->lastBlock().length() <= 1)
        --lines;
    return lines;
}

// Characters held, each line break counted as one.
int characterCount(const QTextDocument &document)
{
    return document.characterCount() - 1; // the document's closing paragraph separator
}

// Removes `count` of the characters from `first` to `end` (document positions), from the side
// farther from `caret`: with the caret at the end, as it stays unless the operator moves it,
// the oldest text at the start goes; with the caret moved, the text around it, where new data
// arrives, stays.
void makeRoom(QTextDocument &document, int first, int end, int caret, int count)
{
    const int before = caret - first;
    const int after = end - caret;
    const int fromStart = before >= after ? std::min(count, before) : count - std::min(count, after);
    const int fromEnd = count - fromStart;
    QTextCursor cursor(&document);
    if (fromEnd > 0) {
        cursor.setPosition(end - fromEnd);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (fromStart > 0) {
        cursor.setPosition(first);
        cursor.setPosition(first + fromStart, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

// Shortens the line that holds `position` to MaxLineCharacters.
void boundLine(QTextDocument &document, int position)
{
    const QTextBlock line = document.findBlock(position);
    const int length = line.length() - 1; // without its line break
    if (length > UartPage::MaxLineCharacters)
        makeRoom(document, line.position(), line.position() + length, position, length - UartPage::MaxLineCharacters);
}

// Whether text in `font`, or in a font the system falls back to, draws the control pictures
// (U+2400 to U+2421) that stand for control bytes: many systems have no font with them, and
// each would show as the same blank box.
bool drawsControlPictures(const QFont &font)
{
    QTextLayout layout(QStringLiteral("\u2400\u240A\u240D\u241B\u2421"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0) // the font's "missing glyph"
                return false;
    return true;
}

// Control pictures as the control bytes' names, "<CR>", in the form the C1 bytes already take.
QString namedControls(QString text)
{
    static const std::array<const char *, 32> Names{
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
        "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"};
    QString named;
    named.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code >= 0x2400 && code < 0x2420)
            named += u'<' + QLatin1StringView(Names[code - 0x2400]) + u'>';
        else if (code == 0x2421)
            named += QStringLiteral("<DEL>");
        else
            named += c;
    }
    return named;
}

} // namespace

UartPage::UartPage(const PageContext &context, QWidget *parent)
    : QGroupBox(parent)
    , m_ui(std::make_unique<Ui::UartPage>())
    , m_context(context)
    , m_fileSender(context.session)
{
    m_ui->setupUi(this);
    for (QLineEdit *edit : {m_ui->AsciiEdit, m_ui->HexEdit, m_ui->DecEdit})
        edit->setMaxLength(MaxEditLength);
    setUpTableMemo();
    common::outlineIndicators(*this);
    connectControls();
}

UartPage::~UartPage() = default;

void UartPage::setUpTableMemo()
{
    // A fixed-width font and tab stops one column wide keep the four columns under their heads.
    const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_ui->BinDecHexRXMemo->setFont(font);
    m_tableDrawsPictures = drawsControlPictures(font);
    m_textDrawsPictures = drawsControlPictures(m_ui->RowDataMemo->font());
    const int columnWidth = QFontMetrics(font).horizontalAdvance(u'0') * TableTabStopChars;
    m_ui->BinDecHexRXMemo->setTabStopDistance(columnWidth);
    for (QLabel *head : {m_ui->Label36, m_ui->Label38, m_ui->Label37})
        head->setFixedWidth(columnWidth);
    // Each head starts where its column's text does: no room between the heads, and the first
    // set in by the memo's frame and page margin.
    QPlainTextEdit *memo = m_ui->BinDecHexRXMemo;
    m_ui->tableHeadsLayout->setSpacing(0);
    m_ui->tableHeadsLayout->setContentsMargins(
        memo->frameWidth() + static_cast<int>(std::lround(memo->document()->documentMargin())), 0, 0, 0);
}

void UartPage::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->AsciiB, &QPushButton::clicked, this, &UartPage::AsciiBClick);
    connectGuarded(m_ui->HexB, &QPushButton::clicked, this, &UartPage::HexBClick);
    connectGuarded(m_ui->DecB, &QPushButton::clicked, this, &UartPage::DecBClick);
    // Return in a send field sends it, as its button does.
    connectGuarded(m_ui->AsciiEdit, &QLineEdit::returnPressed, this, &UartPage::AsciiBClick);
    connectGuarded(m_ui->HexEdit, &QLineEdit::returnPressed, this, &UartPage::HexBClick);
    connectGuarded(m_ui->DecEdit, &QLineEdit::returnPressed, this, &UartPage::DecBClick);
    connectGuarded(m_ui->ClearB, &QPushButton::clicked, this, &UartPage::ClearBClick);
    // clicked: the operator's choice only, never a box unchecked by the page itself.
    connectGuarded(m_ui->LogFileCB, &QCheckBox::clicked, this, &UartPage::LogFileCBClick);
    connectGuarded(m_ui->SendFileB, &QPushButton::clicked, this, &UartPage::SendFileBClick);
    connectGuarded(&m_context.session, &ModuleSession::disconnected, this, &UartPage::connectionEnded);
    connectGuarded(&m_fileSender, &UartFileSender::chunkSent, this, &UartPage::logSentChunk);
    connectGuarded(&m_fileSender, &UartFileSender::progressed, this, &UartPage::showFileProgress);
    connectGuarded(&m_fileSender, &UartFileSender::finished, this, &UartPage::fileSendFinished);
}

void UartPage::LogFileCBClick(bool checked)
{
    if (!checked) {
        stopLogging(QStringLiteral("UART log closed"));
        return;
    }
    // Unchecked until a file is open: a cancelled dialog or a refused file logs nothing.
    m_ui->LogFileCB->setChecked(false);
    const QString path = m_context.dialogs.saveFileName(this, QStringLiteral("Log to file"), QDir::homePath(),
                                                        QStringLiteral("Log files (*.log);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!m_log.open(path, &error)) {
        m_context.boxes.inform(this, QStringLiteral("Error"), error, common::MessageIcon::Error);
        return;
    }
    m_ui->LogFileCB->setChecked(true);
    m_ui->LogFileCB->setToolTip(QDir::toNativeSeparators(path));
    Q_EMIT statusMessage(QStringLiteral("Logging the UART session to %1").arg(QDir::toNativeSeparators(path)),
                         StatusMs);
}

void UartPage::stopLogging(const QString &why)
{
    m_ui->LogFileCB->setChecked(false);
    if (!m_log.isOpen())
        return;
    m_log.close();
    Q_EMIT statusMessage(why, StatusMs);
}

void UartPage::logBlock(UartLog::Direction direction, const QByteArray &block)
{
    if (!m_log.isOpen())
        return;
    m_log.write(direction, block);
    // A disk that refuses a line closes the log: the box says so rather than a log that stops.
    if (!m_log.isOpen()) {
        m_ui->LogFileCB->setChecked(false);
        m_context.boxes.inform(this, QStringLiteral("Error"), m_log.errorString(), common::MessageIcon::Error);
    }
}

void UartPage::connectionEnded()
{
    m_fileSender.cancel();
    stopLogging(QStringLiteral("UART log closed with the connection"));
}

void UartPage::SendFileBClick()
{
    if (m_fileSender.isSending()) {
        m_fileSender.cancel();
        return;
    }
    common::OpenFileRequest request;
    request.caption = QStringLiteral("Send file");
    request.directory = QDir::homePath();
    request.filter = QStringLiteral("All files (*)");
    const QStringList paths = m_context.dialogs.openFiles(this, request);
    if (paths.isEmpty())
        return;
    setFileSending(true);
    QString error;
    if (!m_fileSender.start(paths.front(), &error)) {
        setFileSending(false);
        Q_EMIT statusMessage(error, StatusMs);
    }
}

void UartPage::logSentChunk(const QByteArray &chunk)
{
    logBlock(UartLog::Direction::Sent, chunk);
}

void UartPage::showFileProgress()
{
    Q_EMIT statusMessage(m_fileSender.progressText(), 0);
}

void UartPage::fileSendFinished(UartFileSender::Outcome outcome)
{
    setFileSending(false);
    Q_EMIT statusMessage(m_fileSender.outcomeText(outcome), StatusMs);
}

// While a file goes out, typed sends would mix their bytes into it: only the cancel stays.
void UartPage::setFileSending(bool sending)
{
    m_ui->SendFileB->setText(sending ? QStringLiteral("Cancel sending") : QStringLiteral("Send file…"));
    for (QPushButton *button : {m_ui->AsciiB, m_ui->HexB, m_ui->DecB})
        button->setEnabled(!sending);
}

void UartPage::AsciiBClick()
{
    send(UartSendMode::Text, m_ui->AsciiEdit->text());
}

void UartPage::HexBClick()
{
    send(UartSendMode::Hex, m_ui->HexEdit->text());
}

void UartPage::DecBClick()
{
    send(UartSendMode::Decimal, m_ui->DecEdit->text());
}

void UartPage::ClearBClick()
{
    m_ui->RowDataMemo->clear();
    m_ui->BinDecHexRXMemo->clear();
}

UartEndBytes UartPage::endBytes() const
{
    return {m_ui->NULL_CB->isChecked(), m_ui->CR_CB->isChecked(), m_ui->LF_CB->isChecked(),
            m_ui->CheckSum_CB->isChecked()};
}

void UartPage::send(UartSendMode mode, const QString &text)
{
    const Outcome<protocol::Bytes> bytes = uartSendBytes(mode, text, endBytes());
    if (!bytes) {
        const SendTextError &error = bytes.error();
        // The conversion error is the general error handler's to show, as for any other page.
        if (error.kind == SendTextError::Kind::Conversion)
            throw error.conversionError();
        m_context.boxes.inform(this, QStringLiteral("Error"), error.message, common::MessageIcon::Error);
        return;
    }
    // One write; nothing, and nothing said, for an empty text or while the connection is not
    // established.
    if (!bytes->empty() && m_context.session.send(Port::Uart, protocol::ByteView(*bytes)))
        logBlock(UartLog::Direction::Sent,
                 QByteArray(reinterpret_cast<const char *>(bytes->data()), static_cast<qsizetype>(bytes->size())));
}

void UartPage::ShowReceivedUartBlock(const QByteArray &block)
{
    ShowReceivedUartData(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(block.constData()),
                                            static_cast<std::size_t>(block.size())));
}

void UartPage::ShowReceivedUartData(protocol::ByteView block)
{
    logBlock(
        UartLog::Direction::Received,
        QByteArray::fromRawData(reinterpret_cast<const char *>(block.data()), static_cast<qsizetype>(block.size())));
    if (lineCount(*m_ui->RowDataMemo) > MaxMemoLines)
        m_ui->RowDataMemo->clear();
    if (lineCount(*m_ui->BinDecHexRXMemo) > MaxMemoLines)
        m_ui->BinDecHexRXMemo->clear();
    showReceivedText(block);
    showReceivedTable(block);
}

void UartPage::showReceivedText(protocol::ByteView block)
{
    QString text = uartReceivedText(block);
    if (!m_textDrawsPictures)
        text = namedControls(text);
    const bool ownLine = m_ui->AddCR_CB->isChecked();
    QTextDocument &document = *m_ui->RowDataMemo->document();
    // Room is made before the text goes in, so that the newest data always shows.
    const int adding = static_cast<int>(text.size()) + (ownLine && !document.isEmpty() ? 1 : 0);
    if (adding >= MaxTextCharacters) {
        m_ui->RowDataMemo->clear();
        text = text.right(MaxTextCharacters);
    } else if (const int excess = characterCount(document) + adding - MaxTextCharacters; excess > 0) {
        const int held = characterCount(document);
        makeRoom(document, 0, held, ownLine ? held : m_ui->RowDataMemo->textCursor().position(), excess);
    }
    if (ownLine) {
        m_ui->RowDataMemo->appendPlainText(text);
        boundLine(document, characterCount(document));
        return;
    }
    // At the caret, without replacing what the operator may have selected.
    QTextCursor cursor = m_ui->RowDataMemo->textCursor();
    cursor.clearSelection();
    cursor.insertText(text);
    boundLine(document, cursor.position());
    m_ui->RowDataMemo->setTextCursor(cursor);
}

void UartPage::showReceivedTable(protocol::ByteView block)
{
    // Every byte's line goes in at the top, so the block's last byte ends up first. The block's
    // lines are made into one text and inserted once: a line-by-line insertion at the top costs
    // time in the square of the block's length.
    QString text = uartTableText(block, MaxTableLines);
    if (!m_tableDrawsPictures)
        text = namedControls(text);
    const int adding = static_cast<int>(std::min<std::size_t>(block.size(), MaxTableLines));
    QTextDocument &document = *m_ui->BinDecHexRXMemo->document();
    // The oldest lines, at the bottom, make room for the newest.
    const int keep = MaxTableLines - adding;
    if (keep == 0) {
        m_ui->BinDecHexRXMemo->clear();
    } else if (lineCount(*m_ui->BinDecHexRXMemo) > keep) {
        QTextCursor cursor(document.findBlockByNumber(keep));
        cursor.movePosition(QTextCursor::PreviousCharacter); // the line break before it
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (document.isEmpty() && !text.isEmpty())
        text.chop(1); // the memo's last line ends without a line break
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(text);
}

} // namespace tarn::config
