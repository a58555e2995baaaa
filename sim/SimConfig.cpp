// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimConfig.h"

#include <cmath>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace sim {

namespace {

// Reads the keys of one JSON object into fields, remembering the first
// problem; every key it is asked about counts as known.
class JsonReader {
public:
    // The place goes in front of the messages built here and brings its own separator: "faults: "
    // gives faults: "garbage" must be true or false. The top level passes an empty one.
    JsonReader(const QJsonObject& object, const QString& where) : obj(object), place(where) {}

    // Asking is what makes a key known, even if it is absent. A key read through value() alone
    // would be reported by finish() as unknown.
    bool has(const char* key) {
        known.insert(QLatin1String(key));
        return obj.contains(QLatin1String(key));
    }
    QJsonValue value(const char* key) { return obj.value(QLatin1String(key)); }

    // As in the other readers, an absent key or a wrong type leaves the field as it was, so
    // defaults survive. Nothing is converted: 1 or "true" is refused.
    void boolean(const char* key, bool& field) {
        if (!has(key))
            return;
        if (!value(key).isBool())
            return fail(key, QStringLiteral("true or false"));
        field = value(key).toBool();
    }
    // The minimum itself is allowed, and there is no upper limit beyond being finite.
    void number(const char* key, double& field, double min) {
        if (!has(key))
            return;
        const double v = value(key).toDouble(std::nan(""));
        if (!value(key).isDouble() || !std::isfinite(v) || v < min)
            return fail(key, QStringLiteral("a number of at least %1").arg(min));
        field = v;
    }
    // The limits are checked on the double, before the cast, because casting a value the target
    // type cannot hold is undefined. For a port, 8888.0 passes, 8888.5 differs from its floor and
    // fails, and 65536 is refused instead of wrapping to 0.
    template <typename Int> void integer(const char* key, Int& field, double min, double max) {
        if (!has(key))
            return;
        const double v = value(key).toDouble(std::nan(""));
        if (!value(key).isDouble() || v != std::floor(v) || v < min || v > max)
            return fail(key, QStringLiteral("a whole number from %1 to %2").arg(min).arg(max));
        field = static_cast<Int>(v);
    }
    void text(const char* key, QString& field) {
        if (!has(key))
            return;
        if (!value(key).isString())
            return fail(key, QStringLiteral("a text"));
        field = value(key).toString();
    }
    void model(const char* key, DeviceModel& field) {
        if (!has(key))
            return;
        QString why;
        if (!value(key).isObject())
            return fail(key, QStringLiteral("an object such as {\"model\": \"resistor\", "
                                            "\"ohms\": 1000}"));
        // The device model gives its own reason, so this goes to setError() directly rather than
        // through the "must be" wording of fail().
        if (!DeviceModel::fromJson(value(key).toObject(), field, &why))
            setError(QStringLiteral("%1\"%2\": %3").arg(place, QLatin1String(key), why));
    }
    void fail(const char* key, const QString& expected) {
        setError(QStringLiteral("%1\"%2\" must be %3").arg(place, QLatin1String(key), expected));
    }
    // Reading goes on after a problem, so later ones must not replace the first. Callers can
    // therefore run through all their keys and check once, in finish().
    void setError(const QString& text) {
        if (problem.isEmpty())
            problem = text;
    }
    // The first problem, or an unknown key when everything read well.
    QString finish() {
        // Call this after the last key has been asked about, or valid keys count as unknown. The
        // check catches misspelled settings, which would otherwise be ignored without a word.
        if (problem.isEmpty()) {
            for (const QString& key : obj.keys()) {
                if (!known.contains(key)) {
                    problem = QStringLiteral("%1unknown key \"%2\"").arg(place, key);
                    break;
                }
            }
        }
        return problem;
    }

private:
    QJsonObject obj;
    QString place;
    QSet<QString> known;
    QString problem;
};

// Only the faults named in the object change. Those read before a problem are already written when
// this returns false, so the caller must pass a copy it can throw away, as applyJson() does.
bool readFaults(const QJsonObject& object, Faults& faults, QString* error) {
    JsonReader r(object, QStringLiteral("faults: "));
    r.boolean("no_answer", faults.no_answer);
    // The limit of 1e9 lies below 2147483647, so an accepted count fits a 32-bit int.
    r.integer("drop_answers_after", faults.drop_answers_after, 0, 1e9);
    r.number("split_gap", faults.split_gap, 0.0);
    r.number("drip_interval", faults.drip_interval, 0.0);
    r.boolean("garbage", faults.garbage);
    r.boolean("invalid_utf8", faults.invalid_utf8);
    r.integer("close_after", faults.close_after, 0, 1e9);
    r.integer("vanish_after", faults.vanish_after, 0, 1e9);
    r.boolean("always_overload", faults.always_overload);
    r.boolean("error_flag", faults.error_flag);
    r.boolean("long_discovery_reply", faults.long_discovery_reply);
    r.integer("discovery_replies", faults.discovery_replies, 0, 100);
    r.number("discovery_reply_gap", faults.discovery_reply_gap, 0.0);
    r.text("identity", faults.identity);
    r.number("late_terminator", faults.late_terminator, 0.0);
    r.text("set_answer", faults.set_answer);
    r.number("babble_interval", faults.babble_interval, 0.0);
    const QString problem = r.finish();
    if (!problem.isEmpty() && error)
        *error = problem;
    return problem.isEmpty();
}

// The keys must match those in readFaults(), which refuses unknown ones; otherwise a written
// configuration could not be read back.
QJsonObject faultsJson(const Faults& f) {
    QJsonObject o;
    o.insert(QStringLiteral("no_answer"), f.no_answer);
    o.insert(QStringLiteral("drop_answers_after"), f.drop_answers_after);
    o.insert(QStringLiteral("split_gap"), f.split_gap);
    o.insert(QStringLiteral("drip_interval"), f.drip_interval);
    o.insert(QStringLiteral("garbage"), f.garbage);
    o.insert(QStringLiteral("invalid_utf8"), f.invalid_utf8);
    o.insert(QStringLiteral("close_after"), f.close_after);
    o.insert(QStringLiteral("vanish_after"), f.vanish_after);
    o.insert(QStringLiteral("always_overload"), f.always_overload);
    o.insert(QStringLiteral("error_flag"), f.error_flag);
    o.insert(QStringLiteral("long_discovery_reply"), f.long_discovery_reply);
    o.insert(QStringLiteral("discovery_replies"), f.discovery_replies);
    o.insert(QStringLiteral("discovery_reply_gap"), f.discovery_reply_gap);
    o.insert(QStringLiteral("identity"), f.identity);
    o.insert(QStringLiteral("late_terminator"), f.late_terminator);
    o.insert(QStringLiteral("set_answer"), f.set_answer);
    o.insert(QStringLiteral("babble_interval"), f.babble_interval);
    return o;
}

} // namespace

// A new fault has to be added here too, or two sets that differ only in it compare as equal.
// Doubles are compared exactly, without a tolerance.
bool Faults::operator==(const Faults& o) const {
    return no_answer == o.no_answer && drop_answers_after == o.drop_answers_after &&
           split_gap == o.split_gap && drip_interval == o.drip_interval && garbage == o.garbage &&
           invalid_utf8 == o.invalid_utf8 && close_after == o.close_after &&
           vanish_after == o.vanish_after && always_overload == o.always_overload &&
           error_flag == o.error_flag && long_discovery_reply == o.long_discovery_reply &&
           discovery_replies == o.discovery_replies &&
           discovery_reply_gap == o.discovery_reply_gap && identity == o.identity &&
           late_terminator == o.late_terminator && set_answer == o.set_answer &&
           babble_interval == o.babble_interval;
}

// Pixels are numbered from 1 and stored from 0, so pixel 3 sits in slot 2; the same shift applies
// wherever the array is indexed here.
std::array<DeviceModel, SimConfig::kPixels> SimConfig::defaultPixels() {
    std::array<DeviceModel, kPixels> pixels;
    for (int p = 1; p <= kPixels; ++p)
        pixels[p - 1] = DeviceModel::defaultPixel(p);
    return pixels;
}

// Overwrites both values whatever they were. Called before applyJson() it gives defaults that the
// JSON can change; called after, it discards the JSON's timing.
void SimConfig::useRealisticTiming() {
    sample_time = 20e-6;
    latency = 0.003;
}

// Everything is read into a copy that replaces this configuration only when the whole object is
// good, so a failure changes nothing. Absent keys keep their present values, which lets one object
// be laid over another.
bool SimConfig::applyJson(const QJsonObject& object, QString* error) {
    SimConfig c = *this;
    JsonReader r(object, QString());
    r.text("address", c.address);
    r.boolean("allow_non_loopback", c.allow_non_loopback);
    r.boolean("tcp", c.tcp);
    r.integer("tcp_port", c.tcp_port, 1, 65535);
    r.boolean("udp", c.udp);
    r.integer("udp_port", c.udp_port, 1, 65535);
    r.boolean("serial", c.serial);
    r.text("pty_link", c.pty_link);
    r.text("serial_number", c.serial_number);
    r.boolean("riser_present", c.riser_present);
    r.integer("riser_id", c.riser_id, 0, 2147483647.0);
    if (r.has("pixels")) {
        // {"3": {...}, "8": {...}}: the pixels named; the others keep theirs.
        const QJsonObject pixels = r.value("pixels").toObject();
        // toObject() gives an empty object for any other type, so after this error the loop below
        // has nothing to do.
        if (!r.value("pixels").isObject())
            r.fail("pixels", QStringLiteral("an object from pixel number to device model"));
        for (auto it = pixels.begin(); it != pixels.end(); ++it) {
            bool ok = false;
            const int p = it.key().toInt(&ok);
            QString why;
            // JSON keys are texts, so the number has to be parsed: "3" selects slot 2, while "0",
            // "13" and "three" are refused before the array is touched.
            if (!ok || p < 1 || p > kPixels) {
                r.setError(
                    QStringLiteral("pixels: \"%1\" is not a pixel number 1..12").arg(it.key()));
            } else if (!it.value().isObject() ||
                       !DeviceModel::fromJson(it.value().toObject(), c.pixels[p - 1], &why)) {
                // If the value is no object, fromJson() is never called and the reason stays
                // empty, which selects the "not an object" wording.
                r.setError(
                    QStringLiteral("pixels: \"%1\": %2")
                        .arg(it.key(), why.isEmpty() ? QStringLiteral("not an object") : why));
            }
        }
    }
    r.model("no_pixel_load", c.no_pixel_load);
    r.model("secondary_load", c.secondary_load);
    r.boolean("noise", c.noise);
    if (r.has("seed")) {
        const double v = r.value("seed").toDouble(-1.0);
        // The upper limit is 2^53. Up to there a double holds each whole number exactly; beyond
        // it, neighbouring seeds could round to the same value.
        if (!r.value("seed").isDouble() || v < 0 || v != std::floor(v) || v > 9007199254740992.0)
            r.fail("seed", QStringLiteral("a whole number of at least 0"));
        else
            c.seed = static_cast<quint64>(v);
    }
    r.number("sample_time", c.sample_time, 0.0);
    r.number("latency", c.latency, 0.0);
    if (r.has("faults")) {
        QString why;
        if (!r.value("faults").isObject())
            r.fail("faults", QStringLiteral("an object"));
        else if (!readFaults(r.value("faults").toObject(), c.faults, &why))
            r.setError(why);
    }
    r.text("transcript_file", c.transcript_file);
    r.boolean("transcript_answers", c.transcript_answers);
    // The nested readers check their own keys, so this covers the top level only. It has to follow
    // the last read above.
    const QString problem = r.finish();
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    *this = c;
    return true;
}

// Writes the keys that applyJson() accepts, so the result can be read back. A new setting belongs
// in both, or reading back fails on an unknown key or loses the value.
QJsonObject SimConfig::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("address"), address);
    o.insert(QStringLiteral("allow_non_loopback"), allow_non_loopback);
    o.insert(QStringLiteral("tcp"), tcp);
    o.insert(QStringLiteral("tcp_port"), tcp_port);
    o.insert(QStringLiteral("udp"), udp);
    o.insert(QStringLiteral("udp_port"), udp_port);
    o.insert(QStringLiteral("serial"), serial);
    o.insert(QStringLiteral("pty_link"), pty_link);
    o.insert(QStringLiteral("serial_number"), serial_number);
    o.insert(QStringLiteral("riser_present"), riser_present);
    o.insert(QStringLiteral("riser_id"), riser_id);
    QJsonObject px;
    for (int p = 1; p <= kPixels; ++p)
        px.insert(QString::number(p), pixels[p - 1].toJson());
    o.insert(QStringLiteral("pixels"), px);
    o.insert(QStringLiteral("no_pixel_load"), no_pixel_load.toJson());
    o.insert(QStringLiteral("secondary_load"), secondary_load.toJson());
    o.insert(QStringLiteral("noise"), noise);
    // JSON numbers are doubles; a seed that came through applyJson() is at most 2^53 and so
    // survives this cast unchanged.
    o.insert(QStringLiteral("seed"), static_cast<double>(seed));
    o.insert(QStringLiteral("sample_time"), sample_time);
    o.insert(QStringLiteral("latency"), latency);
    o.insert(QStringLiteral("faults"), faultsJson(faults));
    o.insert(QStringLiteral("transcript_file"), transcript_file);
    o.insert(QStringLiteral("transcript_answers"), transcript_answers);
    return o;
}

// All or nothing: out is replaced only once each entry has been read, and keeps its contents on
// failure. An empty "instruments" list succeeds and leaves out empty.
bool SimConfig::readFile(const QString& path, const SimConfig& base, QVector<SimConfig>& out,
                         QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse_error);
    // A parse failure yields a null document, so this one test covers both broken JSON and valid
    // JSON with a list at the top.
    if (!doc.isObject()) {
        if (error)
            *error =
                QStringLiteral("%1 is not a JSON object: %2").arg(path, parse_error.errorString());
        return false;
    }
    QJsonArray instruments;
    const QJsonObject root = doc.object();
    if (root.contains(QLatin1String("instruments"))) {
        // A setting beside "instruments" would apply to none of the entries, so it is refused
        // instead of being dropped.
        if (!root.value(QLatin1String("instruments")).isArray() || root.size() != 1) {
            if (error)
                *error = QStringLiteral("%1: \"instruments\" must be the only key and hold a list")
                             .arg(path);
            return false;
        }
        instruments = root.value(QLatin1String("instruments")).toArray();
    } else {
        // A file with a single configuration becomes a list of one, and its errors name
        // "instrument 1".
        instruments.append(root);
    }
    QVector<SimConfig> configs;
    for (int i = 0; i < instruments.size(); ++i) {
        // Each entry starts from the base, not from the entry before it, so settings do not carry
        // over from one instrument to the next.
        SimConfig c = base;
        QString why;
        if (!instruments.at(i).isObject()) {
            why = QStringLiteral("not an object");
        } else if (c.applyJson(instruments.at(i).toObject(), &why)) {
            configs.append(c);
            continue;
        }
        // Reached only when an entry failed, as a good one continues the loop above. Positions are
        // reported from 1.
        if (error)
            *error = QStringLiteral("%1: instrument %2: %3").arg(path).arg(i + 1).arg(why);
        return false;
    }
    out = configs;
    return true;
}

} // namespace sim
