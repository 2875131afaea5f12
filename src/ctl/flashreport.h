#pragma once

#include "flashrun.h"
#include "flashsetup.h"
#include "invocation.h"

#include <QJsonObject>
#include <QStringList>

#include <cstddef>
#include <map>
#include <vector>

namespace tarn::ctl {

// The summary of a flash, taken a module at a time as each run ends, so that nothing of a run
// is kept once its row is made. Text: each module's line (and what became of its pages), in
// the order the addresses were given, as soon as those before it are written, then the counts.
// --json: the document at the end. --json-lines: each row as its run ends.
class FlashReport {
public:
    FlashReport(const Invocation &invocation, const FlashSetup &setup, std::size_t modules);

    void add(const ModuleRun &run);
    // The counts' line or the document, once every module's run was added.
    void finish();
    bool anyFailed() const { return m_failed > 0; }

private:
    void writeLinesInOrder();

    const Invocation &m_invocation;
    const FlashSetup &m_setup;
    std::vector<QJsonObject> m_rows;              // --json: every module's, in order
    std::map<std::size_t, QStringList> m_waiting; // text: lines whose turn has not come
    std::size_t m_nextLine = 0;
    int m_upgraded = 0;
    int m_webUploaded = 0;
    int m_skipped = 0;
    int m_failed = 0;
};

} // namespace tarn::ctl
