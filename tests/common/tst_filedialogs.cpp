/*
 * Checks, row by row, that a filter string of descriptions and patterns separated by bars becomes
 * Qt's form, with entries joined by ;; and patterns in parentheses, separated by spaces.
 */
#include "common/filedialogs.h"

#include <QTest>

using namespace tarn::common;
using namespace Qt::StringLiterals;

class TestFileDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void qtNameFilters_data();
    void qtNameFilters();
};

void TestFileDialogs::qtNameFilters_data()
{
    QTest::addColumn<QString>("pipeFilter");
    QTest::addColumn<QString>("qtFilter");

    // The pattern already in the description is not doubled, and *.* comes out as a plain *.
    QTest::newRow("boot-file") << u"Boot file (*.bin)|*.bin|All files (*.*)|*.*"_s
                               << u"Boot file (*.bin);;All files (*)"_s;
    // The description names fewer patterns than the filter holds: the filter's own win.
    QTest::newRow("web-files-several-patterns")
        << u"WWW files (*.html,*.jpeg,*.gif,*.class,*.jar)|*.html;*.htm;*.jpeg;*.jpg;*.gif;*.class;*.jar"
           u"|All files (*.*)|*.*"_s
        << u"WWW files (*.html *.htm *.jpeg *.jpg *.gif *.class *.jar);;All files (*)"_s;
    QTest::newRow("bare-description") << u"Text|*.a;*.b"_s << u"Text (*.a *.b)"_s;
    // The closing bar must not add an empty second entry.
    QTest::newRow("trailing-bar") << u"Web files (*.web)|*.web|"_s << u"Web files (*.web)"_s;
    QTest::newRow("description-without-patterns") << u"Anything"_s << u"Anything (*)"_s;
    QTest::newRow("empty") << u""_s << u""_s;
}

void TestFileDialogs::qtNameFilters()
{
    QFETCH(QString, pipeFilter);
    QFETCH(QString, qtFilter);

    // Qualified, because inside the class the slot's own name hides the function under test.
    QCOMPARE(tarn::common::qtNameFilters(pipeFilter), qtFilter);
}

QTEST_GUILESS_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
