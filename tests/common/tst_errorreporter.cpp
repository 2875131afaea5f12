/*
 * Checks that an exception leaving code run by guarded(), or a slot connected with
 * connectGuarded(), ends in a message box of an ErrorReporter while the window goes on working.
 * ConvertingWindow supplies slots that fail on certain input, and ScriptedMessageBoxes records the
 * boxes for comparison. init() empties that record and installs m_reporter before each test, and
 * cleanup() uninstalls it. Two tests depart from this: one connects with a reporter of its own,
 * the other runs with none installed.
 */
#include "common/guarded.h"
#include "protocol/texts.h"
#include "support/scriptedmessageboxes.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>

using namespace tarn;
using namespace tarn::common;
using namespace Qt::StringLiterals;

namespace {

const QString ApplicationTitle = u"Tarn-TCP"_s;

// A window whose "Apply" converts its edit's text, as the windows' handlers do, and whose
// "Count" button only counts; both connected guarded.
class ConvertingWindow : public QWidget {
    Q_OBJECT

public:
    ConvertingWindow()
    {
        auto *layout = new QVBoxLayout(this);
        // The casts give the list a single element type; with three different pointer types it
        // could not be deduced.
        for (QWidget *widget :
             {static_cast<QWidget *>(m_edit), static_cast<QWidget *>(m_apply), static_cast<QWidget *>(m_count)})
            layout->addWidget(widget);
        connectGuarded(m_apply, &QPushButton::clicked, this, &ConvertingWindow::ApplyClick);
        connectGuarded(m_count, &QPushButton::clicked, this, &ConvertingWindow::CountClick);
        // textEdited follows typing only, so the setText() and clear() calls of the tests do not
        // reach EditChange().
        connectGuarded(m_edit, &QLineEdit::textEdited, this, &ConvertingWindow::EditChange);
    }

    // These initialisers run before the constructor's body, so the widgets exist when it lays them
    // out and connects them. The window owns them as their parent.
    QLineEdit *m_edit = new QLineEdit(this);
    QPushButton *m_apply = new QPushButton(u"Apply"_s, this);
    QPushButton *m_count = new QPushButton(u"Count"_s, this);
    int m_value = 0;
    int m_counted = 0;
    QString m_lastEdit;

public Q_SLOTS:
    // value() throws for text that is no integer, before the assignment, so m_value keeps its
    // former number.
    void ApplyClick() { m_value = protocol::ParseInt(m_edit->text().toStdString()).value(); }
    void CountClick() { ++m_counted; }
    void EditChange(const QString &text)
    {
        // Stored before the throw, so that a test can see the argument arrived even though the
        // slot failed.
        m_lastEdit = text;
        if (text == u"boom")
            throw std::runtime_error("boom");
    }
};

} // namespace

class TestErrorReporter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void reportsEscapedFailure_data();
    void reportsEscapedFailure();
    void guardedSlotLeavesWindowWorking();
    void explicitReporterWinsOverInstalled();
    void nothingInstalledUnwindsNothing();

private:
    test::ScriptedMessageBoxes m_boxes;
    // Has to stay below m_boxes, which its constructor takes: members are initialised in order of
    // declaration.
    ErrorReporter m_reporter{ApplicationTitle, m_boxes};
};

void TestErrorReporter::init()
{
    m_boxes.clear();
    ErrorReporter::install(&m_reporter);
}

void TestErrorReporter::cleanup()
{
    ErrorReporter::install(nullptr);
}

void TestErrorReporter::reportsEscapedFailure_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("conversion-error") << 0 << u"'12a' is not a valid integer value"_s;
    QTest::newRow("other-exception") << 1 << u"Disk full"_s;
    // The thrown int carries no message to quote, so a fixed text is expected.
    QTest::newRow("not-an-exception") << 2 << u"Unknown error"_s;
}

void TestErrorReporter::reportsEscapedFailure()
{
    QFETCH(int, kind);
    QFETCH(QString, text);

    guarded(m_reporter, [kind] {
        if (kind == 0)
            protocol::ParseInt("12a").value();
        else if (kind == 1)
            throw std::runtime_error("Disk full");
        else
            throw 42;
    });

    QCOMPARE(m_boxes.shown().size(), 1);
    QCOMPARE(m_boxes.shown().front().caption, ApplicationTitle);
    QCOMPARE(m_boxes.shown().front().text, text);
    QCOMPARE(m_boxes.shown().front().icon, MessageIcon::Error);
}

void TestErrorReporter::guardedSlotLeavesWindowWorking()
{
    ConvertingWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.m_edit->setText(u"x1"_s);
    QTest::mouseClick(window.m_apply, Qt::LeftButton);
    QTest::mouseClick(window.m_apply, Qt::LeftButton);
    // Two clicks, two equal entries: a repeated failure is reported again. Each entry joins
    // caption and text with a colon.
    QCOMPARE(m_boxes.shownTexts(), QStringList(2, u"Tarn-TCP: 'x1' is not a valid integer value"_s));

    // The same window goes on: other handlers, and the failed one once its input is right.
    QTest::mouseClick(window.m_count, Qt::LeftButton);
    QCOMPARE(window.m_counted, 1);
    window.m_edit->setText(u"-17"_s);
    QTest::mouseClick(window.m_apply, Qt::LeftButton);
    QCOMPARE(window.m_value, -17);

    // A slot with the signal's argument gets it, also when it then fails.
    window.m_edit->clear();
    // Types one letter at a time, so EditChange() runs four times: "b", "bo" and "boo" pass, and
    // only "boom" throws. That adds one box to the two from the clicks.
    QTest::keyClicks(window.m_edit, u"boom"_s);
    QCOMPARE(window.m_lastEdit, u"boom"_s);
    QCOMPARE(m_boxes.shownTexts().size(), 3);
    QCOMPARE(m_boxes.shownTexts().last(), u"Tarn-TCP: boom"_s);
    QVERIFY(window.isVisible());
}

void TestErrorReporter::explicitReporterWinsOverInstalled()
{
    test::ScriptedMessageBoxes otherBoxes;
    // Declared before the window, so it outlives the connection that reports to it.
    const ErrorReporter other(u"Boot Loader"_s, otherBoxes);
    ConvertingWindow window;
    // The button keeps its CountClick connection from the constructor, so one click runs both
    // slots. Only ApplyClick fails, and its box must go to this reporter although init() installed
    // another.
    connectGuarded(other, window.m_count, &QPushButton::clicked, &window, &ConvertingWindow::ApplyClick);

    window.m_edit->setText(u"z"_s);
    window.m_count->click();

    QCOMPARE(otherBoxes.shownTexts(), QStringList{u"Boot Loader: 'z' is not a valid integer value"_s});
    QVERIFY(m_boxes.shown().isEmpty());
}

void TestErrorReporter::nothingInstalledUnwindsNothing()
{
    ErrorReporter::install(nullptr);
    // The test fails if this critical message is never logged, so it proves that the failure is
    // still noted without a reporter.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"boom"_s));

    // An exception that got past guarded() would fail the test here.
    guarded([] { throw std::runtime_error("boom"); });

    QVERIFY(m_boxes.shown().isEmpty());
}

QTEST_MAIN(TestErrorReporter)
#include "tst_errorreporter.moc"
