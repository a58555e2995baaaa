// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The electrical behaviour of one device under test: the current that flows
// into it at a given terminal voltage. A pixel of the substrate, the load on
// the secondary channel and an unconnected output are all device models.
//
// Sign convention: current flowing from the SMU into the device is positive,
// so an illuminated solar cell at 0 V gives a negative current.

#include <QJsonObject>
#include <QString>

namespace sim {

class DeviceModel {
public:
    enum class Kind { Open, Resistor, Diode, SolarCell };

    // No device connected: no current at any voltage.
    static DeviceModel open();
    static DeviceModel resistor(double ohms);
    // Shockley diode I = is (exp(Vd / (n Vt)) - 1) + Vd / shunt, in series with
    // `series` ohms (0 for none).
    static DeviceModel diode(double saturation_current, double ideality, double series,
                             double shunt);
    // A diode carrying a photocurrent against its forward direction.
    static DeviceModel solarCell(double photocurrent, double saturation_current, double ideality,
                                 double series, double shunt);
    // The device that sits at pixel 1..12 of the default substrate. The twelve
    // differ, and between -1 V and +1 V their currents span every range.
    static DeviceModel defaultPixel(int pixel);
    // The default load of the secondary channel: a reference photodiode.
    static DeviceModel defaultSecondary();

    // {"model": "resistor", "ohms": 1000}, {"model": "diode", "is": 1e-12,
    // "n": 1.5, "rs": 5, "rsh": 1e6}, {"model": "solar", "iph": 0.02, ...},
    // {"model": "open"}. Missing parameters take the defaults of the kind.
    // A malformed object gives false and a reason in `error`.
    static bool fromJson(const QJsonObject& object, DeviceModel& model, QString* error);
    QJsonObject toJson() const;

    // The current in amperes at terminal voltage `volts`, without noise.
    double current(double volts) const;

    Kind kind() const { return model_kind; }
    QString describe() const;

private:
    Kind model_kind = Kind::Open;
    double ohms = 0.0;
    double saturation_current = 1e-12;
    double ideality = 1.5;
    double series = 0.0;
    double shunt = 0.0; // 0: no shunt path
    double photocurrent = 0.0;
};

} // namespace sim
