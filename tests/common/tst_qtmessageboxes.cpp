// The program's own message boxes: a question whose Return must not confirm has No as its
// default button.
#include "common/ui/qtmessageboxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tarn::common;
using namespace Qt::StringLiterals;

class TestQtMessageBoxes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void returnAnswersTheDefault_data();
    void returnAnswersTheDefault();
};

void TestQtMessageBoxes::returnAnswersTheDefault_data()
{
    QTest::addColumn<bool>("defaultNo");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes by default, return") << false << int(Qt::Key_Return) << true;
    QTest::newRow("no by default, return") << true << int(Qt::Key_Return) << false;
    QTest::newRow("no by default, enter") << true << int(Qt::Key_Enter) << false;
    QTest::newRow("no by default, escape") << true << int(Qt::Key_Escape) << false;
    QTest::newRow("yes by default, escape") << false << int(Qt::Key_Escape) << false;
}

void TestQtMessageBoxes::returnAnswersTheDefault()
{
    QFETCH(bool, defaultNo);
    QFETCH(int, key);
    QFETCH(bool, answer);
    QtMessageBoxes boxes;
    QString defaultButton;
    // Once the box is up: read its default button, then press the key as a hasty user would.
    QTimer::singleShot(0, this, [&] {
        const auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        if (const QPushButton *button = box->defaultButton())
            defaultButton = button->text().remove(u'&');
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key(key));
    });
    const QString question = u"Do you really want to change it?"_s;
    const bool yes = defaultNo ? boxes.askYesNoDefaultNo(nullptr, u"Warning"_s, question, MessageIcon::Warning)
                               : boxes.askYesNo(nullptr, u"Warning"_s, question, MessageIcon::Warning);
    QCOMPARE(yes, answer);
    if (defaultNo)
        QCOMPARE(defaultButton, u"No"_s);
}

QTEST_MAIN(TestQtMessageBoxes)
#include "tst_qtmessageboxes.moc"
