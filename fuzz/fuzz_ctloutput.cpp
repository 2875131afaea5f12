#include "config/mainport.h"
#include "config/modulesession.h"
#include "config/replymatch.h"
#include "ctl/backupreader.h"
#include "ctl/infotext.h"
#include "ctl/iovalues.h"
#include "ctl/settingchange.h"
#include "protocol/requests.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <optional>

// tarnctl's side of a module's replies: the first two bytes choose the packet's command, the
// rest is its data, dispatched and decoded as a reply on the main port (a device type may switch
// the view; the follow-up read goes nowhere without a connection), then turned into every text
// and JSON tarnctl writes from what was decoded. The same bytes are also read as a settings
// backup file.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tarn;
    if (size < 2)
        return 0;
    const protocol::ByteView input(data, size);
    config::ModuleSession session;
    config::MainPort port(session);
    // Twice, so that the second reply is read in the view the first may have chosen (the
    // session reads as the main port until told otherwise).
    const protocol::ReceivedPacket packet{protocol::readU16(input, 0), 0, input.subspan(2)};
    (void)port.MainPortDispatch(packet);
    const std::optional<config::MainPortReply> last = port.MainPortDispatch(packet);
    if (last) {
        for (const protocol::Bytes &request : {protocol::SettingsReadRequest(), protocol::BoardReadRequest(),
                                               protocol::BoxReadRequest(), protocol::I2CScanRequest()})
            (void)config::matchReply(config::expectationOf(request), *last);
    }

    const QJsonObject settings = ctl::settingsJson(port);
    const QJsonObject document{{QStringLiteral("settings"), settings},
                               {QStringLiteral("io"), ctl::ioJson(port)},
                               {QStringLiteral("supply"), ctl::supplyJson(port)}};
    (void)QJsonDocument(document).toJson();
    (void)ctl::settingsLines(settings);
    (void)ctl::ioLines(port);
    (void)QJsonDocument(ctl::backupOf(settings)).toJson();

    const QByteArray file(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    (void)ctl::backupChanges(file, QStringLiteral("fuzz.json"), false);
    (void)ctl::backupChanges(file, QStringLiteral("fuzz.json"), true);
    return 0;
}
