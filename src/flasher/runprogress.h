#pragma once

#include "upgradesequence.h"

#include <QElapsedTimer>
#include <QString>

#include <optional>

// A run followed from its events, for the views that show it: one bar from 0 to 100 (each step
// has its share, the wait after the reset the largest, as it is the longest; an upload moves
// within its own share; 100 only when the run has done all it was asked; a failed run's bar is
// emptied and says so), what is under way, and what stopping the run now leaves the module with.
namespace tarn::flasher {

// The upgrader's bound, from the reset, on the wait for a module to answer again: after the
// fixed wait it is asked once a second until it does or this has passed.
constexpr int RebootBoundMs = 60000;

class RunProgress {
public:
    void start(bool bootFile, bool webFile);
    void event(const UpgradeEvent &event);
    void uploadProgress(int percent);
    void finished(const UpgradeOutcome &outcome);
    int percent() const { return m_percent; }
    // The bar's text as a QProgressBar format: its percentage, or how a run that did not do all
    // it was asked ended ("Failed", "Stopped").
    QString barFormat() const;
    bool isRunning() const { return m_running; }

    // The connection's state during the wait after the reset: every attempt after the first
    // finds the module not back yet. Then the seconds since the reset; else nothing.
    std::optional<int> retryAfterReset(LinkState state);
    // The line for such an attempt, the module being waited for until `boundMs` after its reset.
    static QString retryText(int secondsSinceReset, int boundMs);

    // In a few words: "uploading the boot file".
    QString underWay() const;
    // What the module is left with when the run is stopped now (UpgradeSequence::stop, which
    // lets a step that changes the module end first), as a sentence.
    QString leftIfStopped() const;
    // The question before a window that runs the upgrade is closed.
    QString closeQuestion() const;
    // The line of a stop now, `cause` saying what stops it ("Interrupted", "Closing"): the
    // first as stop() does, a later one at once (abort()).
    QString stopText(const QString &cause, int count) const;

private:
    enum Stage { Check, BootUpload, Test, Activate, Reset, Wait, Recheck, WebUpload, StageCount };
    enum class Ending { None, Done, Failed, Stopped };
    void enter(Stage stage);
    void update(double fraction);

    bool m_boot = false;
    bool m_web = false;
    int m_stage = -1;
    bool m_afterReset = false;
    bool m_running = false;
    int m_percent = 0;
    Ending m_ending = Ending::None;
    bool m_countdownDone = false; // the fixed wait after the reset has passed
    int m_attemptsAfterWait = 0;
    QElapsedTimer m_sinceReset;
};

} // namespace tarn::flasher
