// A run as its views follow it from the sequence's events: what stopping it now leaves the
// module with, and how the bar shows a run that did not do all it was asked.
#include "flasher/runprogress.h"

#include <QTest>

using namespace tarn::flasher;
using K = UpgradeEventKind;

// Replays upgrade events into a RunProgress and checks the text and bar values it then reports,
// with no window or module involved. Qt Test calls each _data slot first and then runs the slot of
// the same name once per row, so the column names and types there must match the QFETCH lines.
// Each row builds its own RunProgress, and start() comes before any event, so no state passes from
// one row to the next.
class TestRunProgress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stoppingNowLeaves_data();
    void stoppingNowLeaves();
    void barOfAnEndedRun_data();
    void barOfAnEndedRun();
};

void TestRunProgress::stoppingNowLeaves_data()
{
    QTest::addColumn<bool>("web"); // a web bundle besides the boot file
    // The kinds travel as plain ints and are cast back to the enum when they are replayed.
    QTest::addColumn<QList<int>>("events");
    QTest::addColumn<QString>("line");

    const auto kinds = [](std::initializer_list<K> list) {
        QList<int> out;
        for (K kind : list)
            out << static_cast<int>(kind);
        return out;
    };
    QTest::newRow("version-checked") << true << kinds({K::VersionCheckStarted})
                                     << QStringLiteral("Interrupted while reading the module's version. Stopping now "
                                                       "sends nothing more: the module keeps its firmware and its web "
                                                       "pages.");
    // The test passed, the activation not yet sent: still the old firmware.
    QTest::newRow("tested") << true
                            << kinds({K::VersionCheckStarted, K::BootUploadStarted, K::BootUploaded, K::BootTestStarted,
                                      K::BootTestPassed})
                            << QStringLiteral(
                                   "Interrupted while testing the uploaded boot file over HTTP. Stopping now "
                                   "leaves the module with its old firmware and the boot file's record as "
                                   "its web pages.");
    // Activated is the last event here, yet the step named is still the activation: the wording
    // moves on only when a later step starts.
    QTest::newRow("activated") << true
                               << kinds({K::VersionCheckStarted, K::BootUploadStarted, K::BootUploaded,
                                         K::BootTestStarted, K::BootTestPassed, K::ActivationStarted, K::Activated})
                               << QStringLiteral("Interrupted while activating the new firmware. Stopping now leaves "
                                                 "the module with its old firmware until its next reset, which makes "
                                                 "it take the new one, and the boot file's record as its web pages.");
    // VersionCheckStarted occurs twice. The first row ends on the same kind but expects "the
    // module's version" where this one expects "new version", so the whole history has to be
    // replayed, not just its last event.
    QTest::newRow("back-after-reset")
        << true
        << kinds({K::VersionCheckStarted, K::BootUploadStarted, K::BootUploaded, K::BootTestStarted, K::BootTestPassed,
                  K::ActivationStarted, K::Activated, K::ResetStarted, K::ResetDone, K::FlashWaitStarted,
                  K::VersionCheckStarted})
        << QStringLiteral("Interrupted while reading the module's new version. Stopping now leaves the module with "
                          "the new firmware and the boot file's record as its web pages: the web bundle is not "
                          "uploaded.");
    QTest::newRow("web-only-uploading") << true << kinds({K::WebUploadStarted})
                                        << QStringLiteral("Interrupted while uploading the web pages. Stopping now "
                                                          "lets the web upload end first; it is the last step of the "
                                                          "run.");
}

void TestRunProgress::stoppingNowLeaves()
{
    QFETCH(bool, web);
    QFETCH(QList<int>, events);
    QFETCH(QString, line);
    RunProgress progress;
    // Whether a boot file is part of the run is read from the first event: a row that opens with
    // WebUploadStarted is a web-only run, so web-only-uploading starts with boot false and web
    // true.
    const bool boot = events.first() != static_cast<int>(K::WebUploadStarted);
    progress.start(boot, web);
    for (int kind : events)
        progress.event(UpgradeEvent{static_cast<K>(kind)});
    QCOMPARE(progress.stopText(QStringLiteral("Interrupted"), 1), line);
    // The number alone changes the answer: with the same events behind it, 1 gives the full
    // explanation and 2 a line ending in an immediate stop.
    QVERIFY(progress.stopText(QStringLiteral("Interrupted"), 2).endsWith(QLatin1String(": stopping at once.")));
}

void TestRunProgress::barOfAnEndedRun_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("format");
    // %p is QProgressBar's placeholder for the percentage, so this format shows a number where the
    // other rows show a word.
    QTest::newRow("done") << static_cast<int>(UpgradeResult::Upgraded) << false << 100 << QStringLiteral("%p%");
    QTest::newRow("failed") << static_cast<int>(UpgradeResult::Failed) << false << 0 << QStringLiteral("Failed");
    // Same result as the failed row; only the interrupted flag turns the word into "Stopped".
    QTest::newRow("stopped") << static_cast<int>(UpgradeResult::Failed) << true << 0 << QStringLiteral("Stopped");
}

// A bar left part-filled beside a failed run reads as a run that pauses.
void TestRunProgress::barOfAnEndedRun()
{
    QFETCH(int, result);
    QFETCH(bool, interrupted);
    QFETCH(int, percent);
    QFETCH(QString, format);
    RunProgress progress;
    progress.start(true, false);
    progress.event(UpgradeEvent{K::BootUploadStarted});
    progress.uploadProgress(100);
    // Makes sure the bar has moved, so that the 0 expected for failed and stopped runs proves
    // finished() emptied it.
    QVERIFY(progress.percent() > 0);
    UpgradeOutcome outcome;
    outcome.result = static_cast<UpgradeResult>(result);
    outcome.interrupted = interrupted;
    progress.finished(outcome);
    QCOMPARE(progress.percent(), percent);
    QCOMPARE(progress.barFormat(), format);
    // The next run starts from an empty bar that counts again.
    progress.start(true, false);
    // This counts on the failed and stopped rows, where the format was a word until start() was
    // called again.
    QCOMPARE(progress.barFormat(), QStringLiteral("%p%"));
}

// A core application without a GUI is enough, as only values are compared.
QTEST_GUILESS_MAIN(TestRunProgress)
#include "tst_runprogress.moc"
