// The metrics text: clean under promtool's own check, the samples the gateway promises with
// their labels, and nothing of a module that is down beyond its availability, counters and
// description.
#include "gate/core/metricstext.h"

#include <QProcess>
#include <QTest>

using namespace tarn::gate;
using tarn::live::ModuleValues;
using tarn::protocol::DeviceKind;

namespace {

// A module that is up, with a value in each group the rows look at. The three observed durations
// match polls = 3, so the histogram's count and the poll counter tell the same story.
ModuleMetrics boardMetrics()
{
    ModuleMetrics module;
    module.id = "press1";
    module.up = true;
    ModuleValues values;
    values.kind = DeviceKind::FullBoard;
    values.deviceType = 0x00010003;
    values.version.raw = 0x00010009;
    values.mac = {0x00, 0x0A, 0x1B, 0x00, 0x00, 0x01};
    values.name = "Press";
    values.lineInputs = 0x00010000; // line 17
    values.lineStates = 0x00000004; // line 3
    // The index is the converter label itself, so ad[1] comes out as converter="1". The box's
    // analog[0] comes out as input="1", one higher than its index.
    values.ad[1].raw = 65535;       // 5 V
    module.values = values;
    module.polls = 3;
    module.errors = 1;
    // Seconds, spread over the buckets: 0.0008 is under 0.001, 0.004 lies between 0.001 and 0.005,
    // and 2.0 is past 1. The cumulative counts are therefore 1, 2, 2 and, at +Inf, 3.
    module.durations.observe(0.0008);
    module.durations.observe(0.004);
    module.durations.observe(2.0);
    module.lastSuccessSeconds = 1767225600.25;
    return module;
}

// Fills in the same values whether the module is up or down. When the rows find no supply voltage
// for "down", it is the flag that held it back, not a lack of data.
ModuleMetrics boxMetrics(std::string id, bool up)
{
    ModuleMetrics module;
    module.id = std::move(id);
    module.up = up;
    ModuleValues values;
    values.kind = DeviceKind::Box;
    // The high half is the part before the dot and the low half the part after it: 0x00080000 is
    // shown as "8.0", and the version 0x00010009 as "1.9".
    values.deviceType = 0x00080000;
    values.version.raw = 0x00010009;
    values.mac = {0x00, 0x0A, 0x1B, 0x00, 0x00, 0x02};
    values.name = "Hall \"A\" \xE9\\"; // Latin-1 e acute, a quote and a backslash
    // Volts with 16 fractional bits: 0x28000 / 65536 = 2.5. The input is over the 1.5 V threshold,
    // yet the row "above-threshold" expects 0, because that sample is not worked out by comparing
    // these two voltages.
    values.analog[0].raw = 0x28000;    // 2.5 V
    values.threshold.raw = 0x18000;    // 1.5 V
    values.supply.raw = 0x180000;      // 24 V
    values.warnings = 0x10;            // low voltage
    values.outputs = 0x8000;           // output 16
    module.values = values;
    module.polls = 10;
    return module;
}

GateMetrics fixture()
{
    GateMetrics metrics;
    metrics.modules.push_back(boardMetrics());
    metrics.modules.push_back(boxMetrics("box", true));
    metrics.modules.push_back(boxMetrics("down", false));
    // Only the id and the error count are set. The rows expect the error counter for this module,
    // but no description and no time of a last success.
    ModuleMetrics never;
    never.id = "never";
    never.errors = 4;
    metrics.modules.push_back(never);
    // False is not the same as unset: false gives the sample 0, while a GateMetrics that leaves
    // this alone gives no MQTT sample at all, as withoutServers() checks.
    metrics.mqttConnected = false;
    // Each key is unit, function and exception. Exception 0 is labelled "none", and 0x0A is
    // labelled in decimal, "10".
    metrics.modbus = std::map<ModbusRequestKey, std::uint64_t>{{{1, 3, 0}, 7}, {{9, 1, 0x0A}, 1}};
    return metrics;
}

} // namespace

class TestMetricsText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanUnderPromtool()
    {
        QProcess promtool;
        // Complaints on standard error must end up in the output read below, or the check for
        // silence would miss them.
        promtool.setProcessChannelMode(QProcess::MergedChannels);
        promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(promtool.waitForStarted());
        promtool.write(QByteArray::fromStdString(renderMetrics(fixture())));
        // promtool reads its standard input to the end. Without this it would keep waiting for
        // more, and waitForFinished() would time out.
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished());
        const QByteArray said = promtool.readAll();
        // Any output counts as a failure, even with exit code 0, and is shown as the failure
        // message.
        QVERIFY2(promtool.exitCode() == 0 && said.isEmpty(), said.constData());
    }

    void samples_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("present");
        // The third argument is left out for text that must appear and is false for text that must
        // not.
        const auto row = [](const char *name, const char *line, bool present = true) {
            QTest::newRow(name) << QByteArray(line) << present;
        };
        row("up", "tarn_up{module=\"press1\"} 1");
        row("down", "tarn_up{module=\"down\"} 0");
        row("line-state", "tarn_line_state{module=\"press1\",line=\"3\"} 1");
        row("line-off", "tarn_line_state{module=\"press1\",line=\"4\"} 0");
        row("line-is-input", "tarn_line_is_input{module=\"press1\",line=\"17\"} 1");
        row("adc-volts", "tarn_adc_volts{module=\"press1\",converter=\"1\"} 5");
        row("analog-volts", "tarn_analog_input_volts{module=\"box\",input=\"1\"} 2.5");
        row("above-threshold", "tarn_analog_input_above_threshold{module=\"box\",input=\"1\"} 0");
        row("output", "tarn_output_state{module=\"box\",output=\"16\"} 1");
        row("threshold", "tarn_analog_threshold_volts{module=\"box\"} 1.5");
        row("supply", "tarn_supply_volts{module=\"box\"} 24");
        row("warning", "tarn_warning{module=\"box\",flag=\"low_voltage\"} 1");
        row("warning-off", "tarn_warning{module=\"box\",flag=\"temperature\"} 0");
        // The name in UTF-8, its quote and backslash escaped.
        row("info-escaped",
            "tarn_module_info{module=\"box\",mac=\"00-0A-1B-00-00-02\",type=\"8.0\",version=\"1.9\","
            "name=\"Hall \\\"A\\\" \xC3\xA9\\\\\"} 1");
        // Stops after the module label, since the point is only that a module that is down keeps
        // its description.
        row("info-of-module-down", "tarn_module_info{module=\"down\",");
        row("polls", "tarn_polls_total{module=\"box\"} 10");
        row("errors-of-module-never-polled", "tarn_poll_errors_total{module=\"never\"} 4");
        // 0.8 ms, 4 ms and 2 s: buckets count every poll at or below their bound.
        row("bucket-1ms", "tarn_poll_duration_seconds_bucket{module=\"press1\",le=\"0.001\"} 1");
        row("bucket-5ms", "tarn_poll_duration_seconds_bucket{module=\"press1\",le=\"0.005\"} 2");
        row("bucket-1s", "tarn_poll_duration_seconds_bucket{module=\"press1\",le=\"1\"} 2");
        row("bucket-inf", "tarn_poll_duration_seconds_bucket{module=\"press1\",le=\"+Inf\"} 3");
        row("duration-count", "tarn_poll_duration_seconds_count{module=\"press1\"} 3");
        row("last-success", "tarn_last_poll_success_timestamp_seconds{module=\"press1\"} 1767225600.25");
        row("mqtt", "tarn_mqtt_connected 0");
        row("modbus-answered", "tarn_modbus_requests_total{unit=\"1\",function=\"3\",exception=\"none\"} 7");
        row("modbus-exception", "tarn_modbus_requests_total{unit=\"9\",function=\"1\",exception=\"10\"} 1");
        // A module that is down shows no values, a module never polled no last success.
        row("no-values-of-module-down", "tarn_supply_volts{module=\"down\"}", false);
        row("no-last-success-of-module-never-polled", "tarn_last_poll_success_timestamp_seconds{module=\"never\"}",
            false);
        row("no-info-of-module-never-polled", "tarn_module_info{module=\"never\"", false);
        // A reduced board's missing lines are no series: the full board has them all.
        row("no-line-20", "line=\"20\"", false);
    }
    void samples()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, present);
        const QByteArray text = QByteArray::fromStdString(renderMetrics(fixture()));
        // A substring search, so a row may give just the start of a sample. Rows for absent
        // samples leave out the value, so that no value would get past them.
        QVERIFY2(text.contains(line) == present, text.constData());
    }

    // Neither server's fields are touched here, and both metrics must be missing altogether rather
    // than shown as zero.
    void withoutServers()
    {
        GateMetrics metrics;
        metrics.modules.push_back(boardMetrics());
        const QByteArray text = QByteArray::fromStdString(renderMetrics(metrics));
        QVERIFY(!text.contains("tarn_mqtt_connected"));
        QVERIFY(!text.contains("tarn_modbus_requests_total"));
    }
};

QTEST_GUILESS_MAIN(TestMetricsText)
#include "tst_metricstext.moc"
