// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A measurement engine on a fake instrument, for transcript tests. The rig
// answers like the instrument: queued answers for exact command texts first,
// otherwise "oneshot" gives the pair (set voltage, model current), "measurei"
// the secondary model current, "get error" no flag, the riser pin 1. The
// engine's callbacks write into the same transcript as the instrument side
// ("next 2", "switch 2", "message Measuring pixel 2", "data 3"), so one list
// shows the whole run in order.

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include "FakeInstrument.h"
#include "engine/IVMeasurement.h"
#include "engine/RunControl.h"
#include "engine/SweepPlan.h"
#include "engine/Worker.h"
#include "numbers/NumberText.h"
#include "records/MeasurementRecords.h"
#include "records/SettingsRecord.h"

namespace rig {

inline QString num(double v) {
    return numbers::formatDouble(v);
}

inline QString pairAnswer(double v, double i) {
    return QStringLiteral("[%1,%2]\n").arg(num(v), num(i));
}

inline QString arrayAnswer(double i) {
    return QStringLiteral("[%1]\n").arg(num(i));
}

// What the instrument sends in current compliance: no pair.
inline QString emptyAnswer() {
    return QStringLiteral("[]\n");
}

// The voltage texts of a sweep from 0.0 to 1.0 by 0.1, as the repeated
// additions come out.
inline QStringList upToOne() {
    return {"0.0",
            "0.1",
            "0.2",
            "0.30000000000000004",
            "0.4",
            "0.5",
            "0.6000000000000001",
            "0.7000000000000001",
            "0.8",
            "0.9",
            "1.0"};
}

inline QString errorFlagAnswer() {
    return QStringLiteral("true") + QChar(u'\0');
}

// A fixed-range, single-pixel, manual run from 0 V to 1 V by 0.5 V on a
// serial address: the smallest run that still shows every step.
inline voltrace::SettingsRecord baseSettings() {
    voltrace::SettingsRecord s;
    s.address = QStringLiteral("COM3");
    s.primary_smu_no = 0;
    s.i_range = 2;
    s.osr = 5;
    s.start_v = 0.0;
    s.end_v = 1.0;
    s.inc_v = 0.5;
    s.settle_time = 0.0;
    s.hysteresis = 0;
    s.secondary_smu = false;
    s.second_v = 0.0;
    s.second_i = false;
    s.second_i_range = 3;
    s.second_osr = 5;
    s.switching = 1;
    s.pixel_list = {1};
    return s;
}

// Transcript blocks of the pixel switching board, as the board module sends them.
inline QStringList boardInitialise() {
    QStringList out{
        QStringLiteral("> smartio set direction ppins 0 0"), QStringLiteral("pause 0.05"),
        QStringLiteral("> smartio set direction ppins 1 0"), QStringLiteral("pause 0.05")};
    for (int pin = 0; pin < 12; ++pin)
        out << QStringLiteral("> smartio set value pin %1 False").arg(pin)
            << QStringLiteral("pause 0.05");
    out << QStringLiteral("> smartio set value pin 13 0") << QStringLiteral("pause 0.05");
    return out;
}

inline QStringList riserCheck() {
    return {QStringLiteral("> smartio set direction ppins 0 1"),
            QStringLiteral("pause 0.05"),
            QStringLiteral("> smartio set direction ppins 1 1"),
            QStringLiteral("pause 0.05"),
            QStringLiteral("> smartio get value pin 15"),
            QStringLiteral("> smartio set direction ppins 0 0"),
            QStringLiteral("pause 0.05"),
            QStringLiteral("> smartio set direction ppins 1 0"),
            QStringLiteral("pause 0.05")};
}

// One switch-off session on the given address and channels.
inline QStringList switchOffBlock(const QString& open, const QString& p = QStringLiteral("smu1"),
                                  const QString& s = QStringLiteral("smu2"), bool board = false) {
    QStringList out{open,
                    QStringLiteral("> %1 set enabled False").arg(p),
                    QStringLiteral("pause 0.05"),
                    QStringLiteral("> %1 set enabled False").arg(s),
                    QStringLiteral("pause 0.05"),
                    QStringLiteral("> %1 set voltage 0").arg(p),
                    QStringLiteral("pause 0.05"),
                    QStringLiteral("> %1 set voltage 0").arg(s),
                    QStringLiteral("pause 0.05")};
    if (board)
        out << boardInitialise();
    out << QStringLiteral("close");
    return out;
}

class Rig {
public:
    Rig() : engine(factory) {
        factory.responder = [this](const QString& command) { return answer(command); };
    }

    std::optional<QString> answer(const QString& command) {
        auto queued = queue.find(command);
        if (queued != queue.end() && !queued->isEmpty())
            return queued->takeFirst();
        const QStringList words = command.split(QLatin1Char(' '));
        if (command == QLatin1String("smartio get value pin 15"))
            return QStringLiteral("[1]\n");
        if (words.size() == 3 && words[1] == QLatin1String("oneshot")) {
            const double v = numbers::parseDouble(words[2]).value_or(0.0);
            return pairAnswer(v, primary_current(v));
        }
        if (words.size() == 2 && words[1] == QLatin1String("measurei"))
            return arrayAnswer(secondary_current());
        if (words.size() == 3 && words[1] == QLatin1String("get") &&
            words[2] == QLatin1String("error"))
            return QStringLiteral("false\n");
        return std::nullopt;
    }

    // Queues answers for one exact command text, used in order before the
    // model answers.
    void enqueue(const QString& command, const QStringList& answers) { queue[command] << answers; }

    voltrace::Worker::Callbacks callbacks() {
        voltrace::Worker::Callbacks c;
        c.message_callback = [this](const QString& text) {
            messages << text;
            events() << QStringLiteral("message ") + text;
        };
        c.data_callback = [this](const voltrace::PixelRecord& record) {
            data << record;
            events() << QStringLiteral("data %1").arg(record.size());
        };
        c.switch_callback = [this](int pixel) {
            switches << pixel;
            events() << QStringLiteral("switch %1").arg(pixel);
            if (on_switch)
                on_switch(pixel);
        };
        c.next_callback = [this](const QString& pixel) {
            nexts << pixel;
            events() << QStringLiteral("next ") + pixel;
        };
        return c;
    }

    // A whole run of these settings' plan under the rig's control.
    voltrace::Worker::Outcome run(const voltrace::SettingsRecord& settings) {
        return engine.measureRunner(voltrace::SweepPlan::fromSettings(settings), control,
                                    callbacks());
    }

    // The engine on these settings' plan outside a run, for its inner
    // operations; a range given is where the channel stands instead of the
    // plan's start (as an earlier pixel may leave it).
    void usePlan(const voltrace::SettingsRecord& settings, std::optional<int> i_range = {},
                 std::optional<int> second_i_range = {}) {
        voltrace::SweepPlan plan = voltrace::SweepPlan::fromSettings(settings);
        plan.i_range = i_range.value_or(plan.i_range);
        plan.second_i_range = second_i_range.value_or(plan.second_i_range);
        engine.usePlan(plan, control);
    }

    // The stop request, as the GUI thread sets it.
    void stop() { control->setStop(); }

    QStringList& events() { return factory.transcript.events; }
    // The events from the last one equal to `from` on.
    QStringList eventsFromLast(const QString& from) const {
        const QStringList& all = factory.transcript.events;
        const int at = all.lastIndexOf(from);
        return at < 0 ? QStringList() : all.mid(at);
    }
    // The events after the last data notice.
    QStringList eventsAfterData() const {
        const QStringList& all = factory.transcript.events;
        for (int i = all.size() - 1; i >= 0; --i)
            if (all[i].startsWith(QLatin1String("data ")))
                return all.mid(i + 1);
        return QStringList();
    }
    // The events from the first one equal to `from` on.
    QStringList eventsFrom(const QString& from) const {
        const QStringList& all = factory.transcript.events;
        const int at = all.indexOf(from);
        return at < 0 ? QStringList() : all.mid(at);
    }

    fake::FakeSessionFactory factory;
    voltrace::IVMeasurement engine;
    std::shared_ptr<voltrace::RunControl> control = std::make_shared<voltrace::RunControl>();
    QHash<QString, QStringList> queue;
    std::function<double(double)> primary_current = [](double) { return 0.005; };
    std::function<double()> secondary_current = [] { return 2.5e-06; };
    std::function<void(int)> on_switch;

    QStringList messages;
    QStringList nexts;
    QVector<int> switches;
    QVector<voltrace::PixelRecord> data;
};

} // namespace rig
