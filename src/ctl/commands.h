/*
 * Declares the functions behind the subcommands, grouped by subject. The run functions do the work
 * and return the exit status as an int; the options functions add a subcommand's own options to
 * the parser before the command line is read.
 */
#pragma once

// A forward declaration is enough, since the parser is passed by reference; includers are spared
// the Qt header.
class QCommandLineParser;

// The subcommands, one file each; their options and run functions go into the command table.
namespace tarn::ctl {

class Invocation;

void scanOptions(QCommandLineParser &parser);
int runScan(Invocation &invocation);

int runInfo(Invocation &invocation);

void setOptions(QCommandLineParser &parser);
int runSet(Invocation &invocation);
int runSave(Invocation &invocation);
int runRestore(Invocation &invocation);
int runFactory(Invocation &invocation);

void backupOptions(QCommandLineParser &parser);
int runBackup(Invocation &invocation);
void applyOptions(QCommandLineParser &parser);
int runApply(Invocation &invocation);

void changeIpOptions(QCommandLineParser &parser);
int runChangeIp(Invocation &invocation);

int runIo(Invocation &invocation);

void i2cOptions(QCommandLineParser &parser);
int runI2c(Invocation &invocation);

void uartOptions(QCommandLineParser &parser);
int runUart(Invocation &invocation);

void bundleOptions(QCommandLineParser &parser);
int runBundle(Invocation &invocation);
int runWeb(Invocation &invocation);

void flashOptions(QCommandLineParser &parser);
int runFlash(Invocation &invocation);

int runInspect(Invocation &invocation);

} // namespace tarn::ctl
