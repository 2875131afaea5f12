#pragma once

#include <QString>

#include <vector>

class QCommandLineParser;

namespace tarn::ctl {

class Invocation;

// One subcommand: how it is called, what it does, the options it adds to the common ones, and
// the function that runs it. The table in commandtable.cpp lists them all.
struct Command {
    QString name;
    QString arguments; // the synopsis after the name
    QString summary;   // one line for the overview
    QString details;   // the rest of its --help: behaviour and JSON shape
    int defaultTimeoutMs = 5000;
    void (*addOptions)(QCommandLineParser &) = nullptr;
    int (*run)(Invocation &) = nullptr;
};

const std::vector<Command> &commandTable();
const Command *findCommand(const QString &name);
QString overviewText();
QString commandHelp(const Command &command, const QCommandLineParser &parser);

} // namespace tarn::ctl
