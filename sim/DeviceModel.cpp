// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/DeviceModel.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Thermal voltage kT/q at 300 K.
constexpr double kThermalVoltage = 0.025852;

// These are the names fromJson() accepts, so what toJson() writes can be read back.
QString kindName(DeviceModel::Kind kind) {
    switch (kind) {
    case DeviceModel::Kind::Open:
        return QStringLiteral("open");
    case DeviceModel::Kind::Resistor:
        return QStringLiteral("resistor");
    case DeviceModel::Kind::Diode:
        return QStringLiteral("diode");
    case DeviceModel::Kind::SolarCell:
        return QStringLiteral("solar");
    }
    return QString();
}

// A missing key succeeds and leaves `value` as it was, which is how the defaults set by fromJson()
// survive.
bool readPositive(const QJsonObject& object, const char* key, double& value, bool zero_allowed,
                  QString* error) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    // An explicit null is not undefined, so it is refused here, as is a number written as a
    // string.
    if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < 0.0 ||
        (!zero_allowed && v.toDouble() == 0.0)) {
        if (error)
            *error = QStringLiteral("\"%1\" must be a %2 number")
                         .arg(QLatin1String(key), zero_allowed ? QStringLiteral("non-negative")
                                                               : QStringLiteral("positive"));
        return false;
    }
    value = v.toDouble();
    return true;
}

} // namespace

DeviceModel DeviceModel::open() {
    return DeviceModel();
}

// `ohms` must not be 0, because current() divides by it; fromJson() refuses 0 for that reason.
DeviceModel DeviceModel::resistor(double ohms) {
    DeviceModel m;
    m.model_kind = Kind::Resistor;
    m.ohms = ohms;
    return m;
}

DeviceModel DeviceModel::diode(double saturation_current, double ideality, double series,
                               double shunt) {
    DeviceModel m;
    m.model_kind = Kind::Diode;
    m.saturation_current = saturation_current;
    m.ideality = ideality;
    m.series = series;
    m.shunt = shunt;
    return m;
}

DeviceModel DeviceModel::solarCell(double photocurrent, double saturation_current, double ideality,
                                   double series, double shunt) {
    // Shares the diode's parameters, then changes the kind; without that change current() would
    // ignore the photocurrent.
    DeviceModel m = diode(saturation_current, ideality, series, shunt);
    m.model_kind = Kind::SolarCell;
    m.photocurrent = photocurrent;
    return m;
}

// Pixels count from 1; a number outside 1..12, 0 included, gives an open device.
DeviceModel DeviceModel::defaultPixel(int pixel) {
    // Resistors reach 100 mA, 10 mA, 1 mA, 100 uA and 10 uA at 1 V, one per
    // range; diodes and solar cells cover several ranges within one sweep.
    switch (pixel) {
    case 1:
        return resistor(10.0);
    case 2:
        return resistor(100.0);
    case 3:
        return resistor(1e3);
    case 4:
        return resistor(1e4);
    case 5:
        return resistor(1e5);
    case 6:
        return diode(1e-12, 1.5, 5.0, 1e6);
    case 7:
        return diode(1e-10, 2.0, 20.0, 1e5);
    case 8:
        return solarCell(0.02, 1e-10, 1.5, 2.0, 1e3);
    case 9:
        return solarCell(2e-3, 1e-11, 1.8, 10.0, 1e4);
    case 10:
        return solarCell(2e-4, 1e-12, 1.6, 50.0, 1e5);
    case 11:
        return diode(1e-14, 1.2, 100.0, 1e7);
    case 12:
        return resistor(1e6);
    default:
        return open();
    }
}

DeviceModel DeviceModel::defaultSecondary() {
    return solarCell(1e-4, 1e-12, 1.5, 10.0, 1e6);
}

// Builds the result in a local model and assigns it at the very end, so a failure leaves the
// caller's `model` untouched.
bool DeviceModel::fromJson(const QJsonObject& object, DeviceModel& model, QString* error) {
    const QString name = object.value(QLatin1String("model")).toString();
    DeviceModel m;
    if (name == QLatin1String("open")) {
        m = open();
    } else if (name == QLatin1String("resistor")) {
        m = resistor(1e3);
    } else if (name == QLatin1String("diode")) {
        // The zeros for series and shunt mean that neither path exists, not a short circuit.
        m = diode(1e-12, 1.5, 0.0, 0.0);
    } else if (name == QLatin1String("solar")) {
        m = solarCell(1e-2, 1e-12, 1.5, 0.0, 0.0);
    } else {
        if (error)
            *error = QStringLiteral("unknown device model \"%1\" (open, resistor, diode, solar)")
                         .arg(name);
        return false;
    }
    // Stops at the first bad key, which is the one `error` names. Keys are checked whatever the
    // kind, so a negative "iph" fails even for a resistor.
    if (!readPositive(object, "ohms", m.ohms, false, error) ||
        !readPositive(object, "is", m.saturation_current, false, error) ||
        !readPositive(object, "n", m.ideality, false, error) ||
        !readPositive(object, "rs", m.series, true, error) ||
        !readPositive(object, "rsh", m.shunt, true, error) ||
        !readPositive(object, "iph", m.photocurrent, true, error))
        return false;
    model = m;
    return true;
}

// Writes just the parameters that matter to the kind; an open device has its name alone.
QJsonObject DeviceModel::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("model"), kindName(model_kind));
    switch (model_kind) {
    case Kind::Open:
        break;
    case Kind::Resistor:
        o.insert(QStringLiteral("ohms"), ohms);
        break;
    case Kind::SolarCell:
        o.insert(QStringLiteral("iph"), photocurrent);
        // A solar cell is a diode with a photocurrent, so it goes on to write the diode's four
        // values too.
        [[fallthrough]];
    case Kind::Diode:
        o.insert(QStringLiteral("is"), saturation_current);
        o.insert(QStringLiteral("n"), ideality);
        o.insert(QStringLiteral("rs"), series);
        o.insert(QStringLiteral("rsh"), shunt);
        break;
    }
    return o;
}

// Built from toJson(), so both list the same parameters, in the sorted key order of QJsonObject. A
// 1 kOhm resistor reads "resistor ohms=1000".
QString DeviceModel::describe() const {
    QString text = kindName(model_kind);
    const QJsonObject o = toJson();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() != QLatin1String("model"))
            text += QStringLiteral(" %1=%2").arg(it.key()).arg(it.value().toDouble());
    }
    return text;
}

double DeviceModel::current(double volts) const {
    switch (model_kind) {
    case Kind::Open:
        return 0.0;
    case Kind::Resistor:
        return volts / ohms;
    case Kind::Diode:
    case Kind::SolarCell:
        break;
    }
    const double thermal = ideality * kThermalVoltage;
    const double iph = model_kind == Kind::SolarCell ? photocurrent : 0.0;
    // Current through the junction and the shunt at junction voltage vd; the
    // exponent is capped so that a large forward voltage cannot overflow.
    auto junction = [&](double vd) {
        // expm1 keeps its precision near 0 V, where exp(x) - 1 would lose most digits. The cap
        // works because exp(700) is about 1e304, still within a double.
        const double i = saturation_current * std::expm1(std::min(vd / thermal, 700.0)) - iph;
        return shunt > 0.0 ? i + vd / shunt : i;
    };
    // Without series resistance the junction sees the full terminal voltage, and the division by
    // `series` below must not be reached.
    if (series <= 0.0)
        return junction(volts);

    // The junction sees the terminal voltage less the drop on the series
    // resistance; the junction voltage where both currents agree is found by
    // bisection, which always converges since the difference grows with vd.
    double lo = -std::abs(volts) - iph * series - 1.0;
    // The bracket holds the solution with 1 V to spare. For 1 V, 20 mA and 2 ohms it runs from
    // -2.04 V to 2.04 V. At the top the junction draws more than the resistance supplies, at the
    // bottom less.
    double hi = std::abs(volts) + iph * series + 1.0;
    // A bracket 4.08 V wide needs about 52 halvings. Beyond 8 V neighbouring doubles lie further
    // apart than 1e-15, so there the count of 200 may be what ends the loop.
    for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
        const double mid = 0.5 * (lo + hi);
        // A positive difference means the junction takes more than the series resistance delivers,
        // so the solution lies at a lower voltage.
        if (junction(mid) - (volts - mid) / series > 0.0)
            hi = mid;
        else
            lo = mid;
    }
    // The current follows from the drop on the series resistance, with the middle of the final
    // bracket as junction voltage.
    return (volts - 0.5 * (lo + hi)) / series;
}

} // namespace sim
