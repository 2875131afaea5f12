#pragma once

#include "protocol/texts.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

class QLocalServer;
class QLocalSocket;

namespace tarn::sim {

class Module;

// A module as a command names it: the module, and its address as the command gave it.
struct ControlTarget {
    Module &module;
    std::string address;
};

// One command of the control channel; its handler is called with the arguments' count right.
struct ControlCommand {
    std::string_view name;        // "line"
    std::string_view arguments;   // as the usage shows them: "N on|off"
    std::string_view description; // a short line for --help
    bool boxOnly;
    std::string (*run)(const ControlTarget &target, std::span<const std::string_view> arguments);
};

// Every command, in the order --help and the manual page list them.
std::span<const ControlCommand> controlCommands();

// The commands' usage, one line each, for --help.
std::string controlHelp();

// The module serving an address, or nullptr.
using ModuleFinder = std::function<Module *(const protocol::Ipv4Bytes &address)>;

// One command of the control channel, "MODULE WHAT ARGUMENTS..." (words separated by spaces,
// MODULE the module's IPv4 address), carried out on the module `find` gives: "ok", or
// "error: " and why nothing was done.
std::string runControl(std::string_view line, const ModuleFinder &find);

// The control channel on a Unix stream socket: one command a line, one reply line each, from
// several clients at once. Only the user who runs tarnsim may connect (mode 0600); the socket
// file is removed again when the server ends.
class ControlServer : public QObject {
    Q_OBJECT
public:
    // The longest line taken, its newline excluded; a longer one is answered with an error.
    static constexpr qsizetype MaxLineLength = 256;
    static constexpr std::size_t MaxClients = 32;
    // A client that stops reading its replies is dropped once this much is waiting for it.
    static constexpr qint64 MaxPendingReply = 64 * 1024;

    ControlServer(std::function<QString(const QString &line)> run, QObject *parent = nullptr);
    ~ControlServer() override;

    // Listens at `path`; a stale socket left there by an earlier run is replaced, anything
    // else at that path is left alone and refused.
    bool listen(const QString &path, QString *error);

private:
    struct Client {
        QByteArray pending;
        bool discarding = false; // inside a line that was too long, up to its newline
    };

    void accept();
    void read(QLocalSocket *socket);
    void answer(QLocalSocket *socket, const QByteArray &line);
    void send(QLocalSocket *socket, const QString &reply);
    void removeSocketFile();

    std::function<QString(const QString &line)> m_run;
    QLocalServer *m_server = nullptr;
    std::map<QLocalSocket *, Client> m_clients;
    QString m_path;
    unsigned long m_inode = 0; // the socket file this server made, so that only it is removed
};

} // namespace tarn::sim
