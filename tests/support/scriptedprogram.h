#pragma once

#include "scripteddialogs.h"
#include "scriptedmessageboxes.h"

#include "common/errorreporter.h"

namespace tarn::test {

// What a window test stands in for the program: scripted message boxes and file dialogs, and
// the general error handler installed for as long as the fixture lives.
struct ScriptedProgram {
    explicit ScriptedProgram(const QString &applicationTitle = QStringLiteral("Tarn-TCP"))
        : reporter(applicationTitle, boxes)
    {
        common::ErrorReporter::install(&reporter);
    }
    ~ScriptedProgram() { common::ErrorReporter::install(nullptr); }
    ScriptedProgram(const ScriptedProgram &) = delete;
    ScriptedProgram &operator=(const ScriptedProgram &) = delete;

    ScriptedMessageBoxes boxes;
    ScriptedFileDialogs dialogs;
    common::ErrorReporter reporter;
};

} // namespace tarn::test
