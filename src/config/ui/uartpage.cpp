#include "uartpage.h"

#include "ui_uartpage.h"

#include "common/guarded.h"
#include "common/messageboxes.h"
#include "config/modulesession.h"
#include "protocol/checksum.h"
#include "protocol/texts.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>

#include <array>

namespace tarn::config {

namespace {

constexpr std::uint8_t NullByte = 0x00;
constexpr std::uint8_t CarriageReturn = 0x0D;
constexpr std::uint8_t LineFeed = 0x0A;
constexpr std::uint8_t Tab = 0x09;
constexpr std::uint8_t Delete = 0x7F;

// Long enough for a full send buffer typed as decimal values ("255 " per byte), so that a pasted
// text is never cut by the edit itself.
constexpr int MaxEditLength = 4 * static_cast<int>(UartPage::SendBufferSize);

// Characters of the table's columns: the binary column is 8 wide, the others less.
constexpr int TableTabStopChars = 10;

// A received byte as it is drawn. Control characters would break the lines and columns of the
// memos (or, for NUL, end the text), so they are drawn as the Unicode control pictures
// (U+2400 to U+241F, U+2421 for DEL), and the 8-bit controls 0x80 to 0x9F, which have no
// picture, as their hexadecimal value in angle brackets.
QString visibleCharacter(std::uint8_t byte)
{
    if (byte < 0x20)
        return QString(QChar(static_cast<char16_t>(0x2400 + byte)));
    if (byte == Delete)
        return QString(QChar(static_cast<char16_t>(0x2421)));
    if (byte >= 0x80 && byte < 0xA0)
        return QStringLiteral("<%1>").arg(QString::fromStdString(protocol::HexByteText(byte)));
    return QString(QChar(static_cast<char16_t>(byte)));
}

// "01000011\t67\t0x43\tC" for each byte value, made once.
const std::array<QString, 256> &tableLines()
{
    static const std::array<QString, 256> lines = [] {
        std::array<QString, 256> made;
        for (std::size_t value = 0; value < made.size(); ++value) {
            const auto byte = static_cast<std::uint8_t>(value);
            made[value] = QString::fromStdString(protocol::ByteToBinaryText(byte)) + u'\t' + QString::number(byte)
                + QStringLiteral("\t0x") + QString::fromStdString(protocol::HexByteText(byte)) + u'\t'
                + visibleCharacter(byte);
        }
        return made;
    }();
    return lines;
}

// The block as text: line breaks (LF, CR LF or a lone CR) start a new line and tabs stay, as the
// device meant them; every other control character is drawn visibly.
QString receivedText(protocol::ByteView block)
{
    QString text;
    text.reserve(static_cast<qsizetype>(block.size()));
    for (std::size_t i = 0; i < block.size(); ++i) {
        const std::uint8_t byte = block[i];
        if (byte == CarriageReturn && i + 1 < block.size() && block[i + 1] == LineFeed)
            continue;
        if (byte == LineFeed || byte == CarriageReturn)
            text += u'\n';
        else if (byte == Tab)
            text += u'\t';
        else
            text += visibleCharacter(byte);
    }
    return text;
}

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

// The edit's text cut at every single space: an empty token before a space still counts, the
// empty text after a trailing space does not.
QStringList sendTokens(const QString &text)
{
    QStringList tokens = text.split(u' ');
    if (tokens.last().isEmpty())
        tokens.removeLast();
    return tokens;
}

// The value of a token's last two characters as hexadecimal digits. A character outside ASCII
// is named alone, as the digit check names any other wrong character.
std::uint8_t hexTokenValue(const QString &token)
{
    const QString lastTwo = token.right(2);
    for (const QChar c : lastTwo) {
        if (c.unicode() > 0x7F)
            throw protocol::ConversionError(QString(c).toStdString());
    }
    return protocol::ParseHexByte(lastTwo.toLatin1().toStdString()).value();
}

// A signed decimal number of which the low 8 bits are sent (256 gives 0x00, -1 gives 0xFF).
std::uint8_t decimalTokenValue(const QString &token)
{
    return static_cast<std::uint8_t>(protocol::ParseInt(token.toStdString()).value() & 0xFF);
}

template <typename Convert>
protocol::Bytes tokenBytes(const QString &text, Convert convert)
{
    protocol::Bytes bytes;
    const QStringList tokens = sendTokens(text);
    bytes.reserve(static_cast<std::size_t>(tokens.size()) + 5);
    for (const QString &token : tokens)
        bytes.push_back(convert(token));
    return bytes;
}

} // namespace

UartPage::UartPage(const PageContext &context, QWidget *parent)
    : QGroupBox(parent)
    , m_ui(std::make_unique<Ui::UartPage>())
    , m_context(context)
{
    m_ui->setupUi(this);
    for (QLineEdit *edit : {m_ui->AsciiEdit, m_ui->HexEdit, m_ui->DecEdit})
        edit->setMaxLength(MaxEditLength);
    setUpTableMemo();
    connectControls();
}

UartPage::~UartPage() = default;

void UartPage::setUpTableMemo()
{
    // A fixed-width font and tab stops one column wide keep the four columns under their heads.
    const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_ui->BinDecHexRXMemo->setFont(font);
    const int columnWidth = QFontMetrics(font).horizontalAdvance(u'0') * TableTabStopChars;
    m_ui->BinDecHexRXMemo->setTabStopDistance(columnWidth);
    for (QLabel *head : {m_ui->Label36, m_ui->Label38, m_ui->Label37})
        head->setFixedWidth(columnWidth);
}

void UartPage::connectControls()
{
    using common::connectGuarded;
    connectGuarded(m_ui->AsciiB, &QPushButton::clicked, this, &UartPage::AsciiBClick);
    connectGuarded(m_ui->HexB, &QPushButton::clicked, this, &UartPage::HexBClick);
    connectGuarded(m_ui->DecB, &QPushButton::clicked, this, &UartPage::DecBClick);
    connectGuarded(m_ui->ClearB, &QPushButton::clicked, this, &UartPage::ClearBClick);
}

void UartPage::AsciiBClick()
{
    const QString text = m_ui->AsciiEdit->text();
    if (text.isEmpty())
        return;
    for (const QChar c : text) {
        // The UART carries the 8-bit character set: a character outside it would go out as
        // another one.
        if (c.unicode() > 0xFF) {
            m_context.boxes.inform(this, QStringLiteral("Error"),
                                   QStringLiteral("The text holds the character '%1', which the UART's 8-bit "
                                                  "character set does not have. Nothing was sent.")
                                       .arg(c),
                                   common::MessageIcon::Error);
            return;
        }
    }
    const QByteArray latin1 = text.toLatin1();
    protocol::Bytes bytes(latin1.begin(), latin1.end());
    if (finishSendBuffer(bytes, false))
        send(bytes);
}

void UartPage::HexBClick()
{
    const QString text = m_ui->HexEdit->text();
    if (text.isEmpty())
        return;
    protocol::Bytes bytes = tokenBytes(text, hexTokenValue);
    if (finishSendBuffer(bytes, true))
        send(bytes);
}

void UartPage::DecBClick()
{
    const QString text = m_ui->DecEdit->text();
    if (text.isEmpty())
        return;
    protocol::Bytes bytes = tokenBytes(text, decimalTokenValue);
    if (finishSendBuffer(bytes, true))
        send(bytes);
}

void UartPage::ClearBClick()
{
    m_ui->RowDataMemo->clear();
    m_ui->BinDecHexRXMemo->clear();
}

bool UartPage::finishSendBuffer(protocol::Bytes &bytes, bool bounded)
{
    appendEndBytes(bytes);
    if (m_ui->CheckSum_CB->isChecked())
        protocol::AppendChecksum(bytes);
    if (bounded && bytes.size() > SendBufferSize) {
        // Refused whole: a cut would send data the operator did not ask for.
        m_context.boxes.inform(this, QStringLiteral("Error"),
                               QStringLiteral("The data makes %1 bytes with its end bytes and checksum; at most %2 "
                                              "bytes are sent at once. Nothing was sent.")
                                   .arg(bytes.size())
                                   .arg(SendBufferSize),
                               common::MessageIcon::Error);
        return false;
    }
    return true;
}

void UartPage::appendEndBytes(protocol::Bytes &bytes) const
{
    if (m_ui->NULL_CB->isChecked())
        bytes.push_back(NullByte);
    if (m_ui->CR_CB->isChecked())
        bytes.push_back(CarriageReturn);
    if (m_ui->LF_CB->isChecked())
        bytes.push_back(LineFeed);
}

void UartPage::send(const protocol::Bytes &bytes)
{
    // One write; nothing, and nothing said, while the connection is not established.
    m_context.session.send(Port::Uart, protocol::ByteView(bytes));
}

void UartPage::ShowReceivedUartBlock(const QByteArray &block)
{
    ShowReceivedUartData(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(block.constData()),
                                            static_cast<std::size_t>(block.size())));
}

void UartPage::ShowReceivedUartData(protocol::ByteView block)
{
    if (lineCount(*m_ui->RowDataMemo) > MaxMemoLines)
        m_ui->RowDataMemo->clear();
    if (lineCount(*m_ui->BinDecHexRXMemo) > MaxMemoLines)
        m_ui->BinDecHexRXMemo->clear();
    showReceivedText(block);
    showReceivedTable(block);
}

void UartPage::showReceivedText(protocol::ByteView block)
{
    const QString text = receivedText(block);
    if (m_ui->AddCR_CB->isChecked()) {
        m_ui->RowDataMemo->appendPlainText(text);
        return;
    }
    // At the caret, without replacing what the operator may have selected.
    QTextCursor cursor = m_ui->RowDataMemo->textCursor();
    cursor.clearSelection();
    cursor.insertText(text);
    m_ui->RowDataMemo->setTextCursor(cursor);
}

void UartPage::showReceivedTable(protocol::ByteView block)
{
    // Every byte's line goes in at the top, so the block's last byte ends up first. The block's
    // lines are made into one text and inserted once: a line-by-line insertion at the top costs
    // time in the square of the block's length.
    const std::array<QString, 256> &lines = tableLines();
    QString text;
    text.reserve(static_cast<qsizetype>(block.size()) * 24);
    for (auto byte = block.rbegin(); byte != block.rend(); ++byte) {
        text += lines[*byte];
        text += u'\n';
    }
    QTextDocument *document = m_ui->BinDecHexRXMemo->document();
    if (document->isEmpty() && !text.isEmpty())
        text.chop(1); // the memo's last line ends without a line break
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(text);
}

} // namespace tarn::config
