#pragma once

#include "upgradesequence.h"

// The progress of a whole run, 0 to 100, for one bar: each step has its share (the wait after
// the reset the largest, as it is the longest), an upload moves within its own share, and 100
// is reached only when the run has done all it was asked. A failed run keeps where it stopped.
namespace tarn::flasher {

class RunProgress {
public:
    void start(bool bootFile, bool webFile);
    void event(const UpgradeEvent &event);
    void uploadProgress(int percent);
    void finished(const UpgradeOutcome &outcome);
    int percent() const { return m_percent; }

private:
    enum Stage { Check, BootUpload, Test, Activate, Reset, Wait, Recheck, WebUpload, StageCount };
    void enter(Stage stage);
    void update(double fraction);

    bool m_boot = false;
    bool m_web = false;
    int m_stage = -1;
    bool m_afterReset = false;
    int m_percent = 0;
};

} // namespace tarn::flasher
