// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Everything the user has set in the panels, as one value: five sections
// (SYSTEM, MEASUREMENT, SECONDARY, DEVICE, SAVING) with fixed keys in a fixed
// order, and after them CELL, the solar cell's area and the light on it for
// its figures. The engine runs a measurement from it, profiles store it as
// INI text, the data export writes part of it (never CELL).

#include <optional>

#include <QMetaType>
#include <QString>
#include <QVector>

#include "records/ProfileDocument.h"

namespace voltrace {

struct SettingsRecord {
    // SYSTEM
    QString address;        // serial port name or IPv4 address text
    int primary_smu_no = 0; // 0: "SMU 1" sweeps, 1: "SMU 2" sweeps
    int i_range = 0;        // 0 auto-ranging, 1..5 fixed ranges
    int osr = 5;            // sampling-rate index 0..8 (4096 samples)
    // MEASUREMENT
    double start_v = 0.0;
    double end_v = 1.0;
    double inc_v = 0.1;
    double settle_time = 0.0;
    int hysteresis = 0;
    // SECONDARY
    bool secondary_smu = false;
    double second_v = 0.0;
    bool second_i = false;
    int second_i_range = 0;
    int second_osr = 5;
    // DEVICE
    int switching = 0; // 0 automated, 1 manual
    QVector<int> pixel_list{1, 2, 3, 4};
    // SAVING
    int auto_save = 1;
    QString save_directory; // the user's home folder initially
    QString device_name = QStringLiteral("Device 1");
    // CELL: the solar cell's area (0: not given) and the light on it. A
    // profile written before the section existed has neither.
    double area_cm2 = 0.0;
    double irradiance_mw_cm2 = 100.0;

    // The values of freshly built panels (save_directory: the home folder).
    static SettingsRecord initial();

    // The record as profile text: sections and keys in order, each value in
    // its text form ("0.0", "True", "[1, 2, 3, 4]", texts unchanged).
    ProfileDocument toProfile() const;

    // Applies one section read from a profile (keys without regard to case)
    // onto this record, with the values for missing keys. Returns false, and
    // leaves the record as far as it got, when a text does not convert or a
    // key without such a value is missing. SYSTEM's address is never taken.
    bool applySection(const QString& section, const ProfileSection& values);
    // The same, saying what failed in `problem` when it fails:
    // "MEASUREMENT: start_v = abc is not a number", "DEVICE: switching is
    // missing".
    bool applySection(const QString& section, const ProfileSection& values, QString* problem);

    // Takes one key of a section from profile text, exactly as applySection
    // takes it: the converted text, or the key's value when it is missing.
    // False, with the member unchanged, when the text does not convert, the
    // key is missing without such a value, or the section has no such key.
    // The panels apply their sections key by key with it, so a failure stops
    // them at that key with the widgets before it already set.
    bool applyKey(const QString& section, const QString& key, const ProfileSection& values);

    // Applies a whole profile in the order the panels take it: SYSTEM,
    // MEASUREMENT, DEVICE, SECONDARY, SAVING, then CELL. A missing section or
    // a failing key stops there (false); the sections before it stay
    // applied. CELL alone may be missing: its keys then take their values
    // for missing keys (area 0, irradiance 100).
    bool applyProfile(const ProfileDocument& profile);
    // The same, saying what failed in `problem`: a key as applySection says
    // it, or "missing section SAVING".
    bool applyProfile(const ProfileDocument& profile, QString* problem);
    // What stops a profile from applying, as applyProfile says it; no value
    // when it applies. The window applies a profile panel by panel and asks
    // this for the line under "Error loading settings.".
    static std::optional<QString> profileProblem(const ProfileDocument& profile);

    bool operator==(const SettingsRecord& o) const;
    bool operator!=(const SettingsRecord& o) const { return !(*this == o); }

    // A pixel list's text: "[1, 2, 3, 4]", "[3]", "[]".
    static QString listText(const QVector<int>& list);

    // Makes the record what the panels hold after a profile was applied to
    // them: the pixel list as the boxes (automated) or the pixel count
    // (manual, 1..N) give it back, 0/1 flags, and the secondary channel's
    // range and rate at "200 mA" and "4096" while its current is not
    // measured. A value that no panel can hold (an index, voltage, settle
    // time or pixel number out of range, a number that is not finite) leaves
    // the record unchanged and gives that key's name.
    std::optional<QString> fitToPanels();

    static const QStringList& sectionNames(); // SYSTEM, MEASUREMENT, SECONDARY, DEVICE, SAVING
    // The sections of a profile as toProfile writes them: sectionNames(),
    // then CELL.
    static const QStringList& profileSectionNames();
};

} // namespace voltrace

Q_DECLARE_METATYPE(voltrace::SettingsRecord)
