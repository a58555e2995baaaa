// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/SettingsRecord.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>
#include <optional>

#include <QDir>
#include <QStringList>

#include "numbers/NumberText.h"

namespace voltrace {

namespace {

// Turns a run's settings into profile text and back. toProfile writes the record out section by
// section; applyProfile takes the sections in a set order and passes each to applySection, which
// runs that section's rule table. A rule reads one key through a take helper and stores the
// converted value in the record at once, so a failure part way leaves the earlier keys changed.
// Reading mostly checks the form of the text; fitToPanels is the separate, later step that tests
// ranges and brings the record into the shape the panels would give.
const QString kSystem = QStringLiteral("SYSTEM");
const QString kMeasurement = QStringLiteral("MEASUREMENT");
const QString kSecondary = QStringLiteral("SECONDARY");
const QString kDevice = QStringLiteral("DEVICE");
const QString kSaving = QStringLiteral("SAVING");
const QString kCell = QStringLiteral("CELL");

QString realText(double value) {
    return numbers::formatDouble(value);
}
QString wholeText(int value) {
    return numbers::formatInteger(value);
}

// The parser yields a long long, so the range is tested before the cast: 3000000000 parses but
// exceeds the int maximum of 2147483647, and gives no value instead of a different number.
std::optional<int> readWhole(const QString& text) {
    const std::optional<long long> v = numbers::parseInteger(text);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<double> readReal(const QString& text) {
    return numbers::parseDouble(text);
}

// The panels' on/off switches only know the word "False" as off: the radio
// button is checked by comparing with that exact text, so "false" or "0"
// switch the option on.
bool readSwitch(const QString& text) {
    return text != QLatin1String("False");
}

// "[1, 2, 3]", "[3]" or "[]"; blanks around the elements are allowed.
std::optional<QVector<int>> readList(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() < 2 || !t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')))
        return std::nullopt;
    const QString inner = t.mid(1, t.size() - 2);
    QVector<int> out;
    // Splitting an empty text gives one empty piece, not none, so "[]" needs this exit to become
    // an empty list.
    if (inner.trimmed().isEmpty())
        return out;
    for (const QString& part : inner.split(QLatin1Char(','))) {
        const std::optional<int> n = readWhole(part);
        // One bad element rejects the whole list; no shortened list is handed on.
        if (!n)
            return std::nullopt;
        out.append(*n);
    }
    return out;
}

// Reads one key: the converted text when the key is there, the fallback when
// it is missing and has one; no value (a failure) otherwise.
template <typename T, typename Reader>
bool take(const ProfileSection& values, const char* key, Reader read, std::optional<T> fallback,
          T& target) {
    const QString k = QLatin1String(key);
    // value() answers an absent key with an empty text, so presence is asked first; otherwise a
    // missing key would go to the reader instead of getting its fallback.
    if (!values.contains(k)) {
        if (!fallback)
            return false;
        target = *fallback;
        return true;
    }
    const std::optional<T> v = read(values.value(k));
    // The fallback does not help here: a key that is present but unreadable is a failure. The
    // target is written only after the conversion, so it keeps its old value.
    if (!v)
        return false;
    target = *v;
    return true;
}

// Passing std::nullopt as the fallback makes the key required; passing a number makes it optional.
bool takeWhole(const ProfileSection& values, const char* key, std::optional<int> fallback,
               int& target) {
    return take<int>(values, key, readWhole, fallback, target);
}

bool takeReal(const ProfileSection& values, const char* key, double fallback, double& target) {
    return take<double>(values, key, readReal, fallback, target);
}

// hysteresis and auto_save: 0 is off, any other integer on.
bool takeOnOff(const ProfileSection& values, const char* key, std::optional<int> fallback,
               int& target) {
    auto read = [](const QString& text) -> std::optional<int> {
        // A 7 is stored as 1, while text that is not a whole number fails instead of counting as
        // off. The fallback bypasses this reader, so callers give it as 0 or 1.
        const std::optional<int> v = readWhole(text);
        if (!v)
            return std::nullopt;
        return *v != 0 ? 1 : 0;
    };
    return take<int>(values, key, read, fallback, target);
}

// A missing key is off, yet a key with empty text is on, because readSwitch takes only one word as
// off. The conversion has no failing case, so this returns true for whatever the profile holds.
bool takeSwitch(const ProfileSection& values, const char* key, bool& target) {
    auto read = [](const QString& text) -> std::optional<bool> { return readSwitch(text); };
    return take<bool>(values, key, read, false, target);
}

// A real that must also be finite and within its bound: the cell's area may
// be 0 (not given), the irradiance must be above 0.
bool takeBounded(const ProfileSection& values, const char* key, double fallback, bool zero_allowed,
                 double& target) {
    auto read = [zero_allowed](const QString& text) -> std::optional<double> {
        const std::optional<double> v = readReal(text);
        // The finite test is needed for NaN, which is neither below 0 nor equal to it and would
        // pass the other two. An area of 0 passes with zero_allowed, an irradiance of 0 does not,
        // and -1 fails for both.
        if (!v || !std::isfinite(*v) || *v < 0.0 || (*v == 0.0 && !zero_allowed))
            return std::nullopt;
        return *v;
    };
    return take<double>(values, key, read, fallback, target);
}

bool takeText(const ProfileSection& values, const char* key, const QString& fallback,
              QString& target) {
    // Text is taken as it stands, an empty one included; the fallback applies only when the key
    // itself is absent.
    auto read = [](const QString& text) -> std::optional<QString> { return text; };
    return take<QString>(values, key, read, fallback, target);
}

} // namespace

// Gives the form readList accepts: 1, 2 and 3 become "[1, 2, 3]", and an empty list becomes "[]".
QString SettingsRecord::listText(const QVector<int>& list) {
    QStringList parts;
    for (int n : list)
        parts.append(wholeText(n));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

SettingsRecord SettingsRecord::initial() {
    SettingsRecord r;
    // The home folder is known only at run time, so it is filled in here; the other fields keep
    // the record's own defaults.
    r.save_directory = QDir::toNativeSeparators(QDir::homePath());
    return r;
}

const QStringList& SettingsRecord::sectionNames() {
    static const QStringList names{kSystem, kMeasurement, kSecondary, kDevice, kSaving};
    return names;
}

// CELL is kept out of sectionNames and added last here, matching applyProfile, where it is the one
// section a profile may lack.
const QStringList& SettingsRecord::profileSectionNames() {
    static const QStringList names = sectionNames() + QStringList{kCell};
    return names;
}

// The key names here are repeated in the rule tables further down. A key added only here is
// written but ignored on reading, so a new field needs a rule there and a term in operator== as
// well.
ProfileDocument SettingsRecord::toProfile() const {
    ProfileDocument doc;
    ProfileSection& system = doc.add(kSystem);
    system.set(QStringLiteral("address"), address);
    system.set(QStringLiteral("primary_smu_no"), wholeText(primary_smu_no));
    system.set(QStringLiteral("i_range"), wholeText(i_range));
    system.set(QStringLiteral("osr"), wholeText(osr));

    // add returns a reference into the document's vector, and the next add may move its elements.
    // Each section is therefore filled completely before the following one is added; the earlier
    // reference must not be used after this line.
    ProfileSection& measurement = doc.add(kMeasurement);
    measurement.set(QStringLiteral("start_v"), realText(start_v));
    measurement.set(QStringLiteral("end_v"), realText(end_v));
    measurement.set(QStringLiteral("inc_v"), realText(inc_v));
    measurement.set(QStringLiteral("settle_time"), realText(settle_time));
    measurement.set(QStringLiteral("hysteresis"), wholeText(hysteresis));

    ProfileSection& secondary = doc.add(kSecondary);
    secondary.set(QStringLiteral("secondary_smu"), numbers::formatBool(secondary_smu));
    secondary.set(QStringLiteral("second_v"), realText(second_v));
    secondary.set(QStringLiteral("second_i"), numbers::formatBool(second_i));
    secondary.set(QStringLiteral("second_i_range"), wholeText(second_i_range));
    secondary.set(QStringLiteral("second_osr"), wholeText(second_osr));

    ProfileSection& device = doc.add(kDevice);
    device.set(QStringLiteral("switching"), wholeText(switching));
    device.set(QStringLiteral("pixel_list"), listText(pixel_list));

    ProfileSection& saving = doc.add(kSaving);
    saving.set(QStringLiteral("auto_save"), wholeText(auto_save));
    saving.set(QStringLiteral("save_directory"), save_directory);
    saving.set(QStringLiteral("device_name"), device_name);

    ProfileSection& cell = doc.add(kCell);
    cell.set(QStringLiteral("area_cm2"), realText(area_cm2));
    cell.set(QStringLiteral("irradiance_mw_cm2"), realText(irradiance_mw_cm2));
    return doc;
}

namespace {

// How each key is taken from profile text: its conversion and the value for a
// missing key, once for the whole program. Sections and keys in record order.
struct KeyRule {
    // Used for finding the rule and for messages. The apply function names its key again for the
    // lookup, so the two spellings must agree.
    const char* key;
    // A plain function pointer, so the lambdas in the tables cannot capture anything; the record
    // and the section come in as arguments. The rules that keep the default expected text are
    // those whose apply has no failing case.
    bool (*apply)(SettingsRecord& r, const ProfileSection& values);
    // What the key's text must be, for the message when it is not.
    const char* expected = "a value";
};

const KeyRule kSystemRules[] = {
    // The address belongs to the instrument that is connected now, not to
    // the profile: it is written but never taken back.
    {"address", [](SettingsRecord&, const ProfileSection&) { return true; }},
    {"primary_smu_no",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeWhole(v, "primary_smu_no", 0, r.primary_smu_no);
     },
     "a whole number"},
    {"i_range",
     [](SettingsRecord& r, const ProfileSection& v) {
         // Any int is accepted at this stage: an i_range of 9 is stored here and refused only by
         // fitToPanels, whose last index is 5.
         return takeWhole(v, "i_range", 0, r.i_range);
     },
     "a whole number"},
    {"osr",
     [](SettingsRecord& r, const ProfileSection& v) { return takeWhole(v, "osr", 5, r.osr); },
     "a whole number"},
};

const KeyRule kMeasurementRules[] = {
    {"start_v",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeReal(v, "start_v", 0.0, r.start_v);
     },
     "a number"},
    {"end_v",
     [](SettingsRecord& r, const ProfileSection& v) { return takeReal(v, "end_v", 1.0, r.end_v); },
     "a number"},
    // A profile without an increment gets 0.01 V, not the panel's 0.1 V.
    {"inc_v",
     [](SettingsRecord& r, const ProfileSection& v) { return takeReal(v, "inc_v", 0.01, r.inc_v); },
     "a number"},
    {"settle_time",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeReal(v, "settle_time", 0.0, r.settle_time);
     },
     "a number"},
    {"hysteresis",
     [](SettingsRecord& r, const ProfileSection& v) {
         // Required, unlike the other keys of this section: without a fallback, a profile lacking
         // it is refused.
         return takeOnOff(v, "hysteresis", std::nullopt, r.hysteresis);
     },
     "a whole number"},
};

const KeyRule kSecondaryRules[] = {
    {"secondary_smu",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeSwitch(v, "secondary_smu", r.secondary_smu);
     }},
    {"second_v",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeReal(v, "second_v", 0.0, r.second_v);
     },
     "a number"},
    {"second_i", [](SettingsRecord& r,
                    const ProfileSection& v) { return takeSwitch(v, "second_i", r.second_i); }},
    {"second_i_range",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeWhole(v, "second_i_range", 0, r.second_i_range);
     },
     "a whole number"},
    {"second_osr",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeWhole(v, "second_osr", 5, r.second_osr);
     },
     "a whole number"},
};

const KeyRule kDeviceRules[] = {
    {"switching",
     [](SettingsRecord& r, const ProfileSection& v) {
         // Both DEVICE keys are required, so an empty DEVICE section fails while an empty SYSTEM
         // section loads with its fallbacks.
         return takeWhole(v, "switching", std::nullopt, r.switching);
     },
     "a whole number"},
    {"pixel_list",
     [](SettingsRecord& r, const ProfileSection& v) {
         return take<QVector<int>>(v, "pixel_list", readList, std::nullopt, r.pixel_list);
     },
     "a list of pixel numbers such as [1, 2, 3]"},
};

const KeyRule kSavingRules[] = {
    {"auto_save",
     [](SettingsRecord& r, const ProfileSection& v) {
         // A profile without this key switches automatic saving on.
         return takeOnOff(v, "auto_save", 1, r.auto_save);
     },
     "a whole number"},
    {"save_directory",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeText(v, "save_directory", QDir::toNativeSeparators(QDir::homePath()),
                         r.save_directory);
     }},
    {"device_name",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeText(v, "device_name", QStringLiteral("Device 1"), r.device_name);
     }},
};

const KeyRule kCellRules[] = {
    {"area_cm2",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeBounded(v, "area_cm2", 0.0, true, r.area_cm2);
     },
     "a number of 0 or more"},
    {"irradiance_mw_cm2",
     [](SettingsRecord& r, const ProfileSection& v) {
         return takeBounded(v, "irradiance_mw_cm2", 100.0, false, r.irradiance_mw_cm2);
     },
     "a number above 0"},
};

// A half-open range over one of the static tables above; end points just past the last rule.
struct SectionRules {
    const KeyRule* begin = nullptr;
    const KeyRule* end = nullptr;
};

SectionRules rulesOf(const QString& section) {
    if (section == kSystem)
        return {std::begin(kSystemRules), std::end(kSystemRules)};
    if (section == kMeasurement)
        return {std::begin(kMeasurementRules), std::end(kMeasurementRules)};
    if (section == kSecondary)
        return {std::begin(kSecondaryRules), std::end(kSecondaryRules)};
    if (section == kDevice)
        return {std::begin(kDeviceRules), std::end(kDeviceRules)};
    if (section == kSaving)
        return {std::begin(kSavingRules), std::end(kSavingRules)};
    if (section == kCell)
        return {std::begin(kCellRules), std::end(kCellRules)};
    // Both pointers are null, so a loop over the range runs zero times and applySection can tell
    // an unknown section by begin == end.
    return {};
}

} // namespace

// Applies a single key, leaving the rest of the record alone. The key must match the rule's
// spelling exactly, although the lookup in values ignores case: asking for "OSR" is refused, while
// asking for "osr" finds a profile entry written "OSR". If values lacks the key, its fallback is
// stored. False means an unknown section or key as well as a failed conversion.
bool SettingsRecord::applyKey(const QString& section, const QString& key,
                              const ProfileSection& values) {
    const SectionRules rules = rulesOf(section);
    for (const KeyRule* rule = rules.begin; rule != rules.end; ++rule)
        if (key == QLatin1String(rule->key))
            return rule->apply(*this, values);
    return false;
}

bool SettingsRecord::applySection(const QString& section, const ProfileSection& values) {
    return applySection(section, values, nullptr);
}

bool SettingsRecord::applySection(const QString& section, const ProfileSection& values,
                                  QString* problem) {
    const SectionRules rules = rulesOf(section);
    if (rules.begin == rules.end) {
        if (problem)
            *problem = QStringLiteral("unknown section %1").arg(section);
        return false;
    }
    // The table drives the lookup, not the profile, so extra keys in the section are ignored. The
    // first failing rule ends the loop, and values stored by the rules before it stay in the
    // record.
    for (const KeyRule* rule = rules.begin; rule != rules.end; ++rule) {
        if (rule->apply(*this, values))
            continue;
        if (problem) {
            // Typical results are "SYSTEM: osr = fast is not a whole number" and "MEASUREMENT:
            // hysteresis is missing". The pieces go in through one arg call, so a "%1" inside the
            // profile's own text is not taken for a placeholder.
            const QString key = QLatin1String(rule->key);
            *problem = values.contains(key) ? QStringLiteral("%1: %2 = %3 is not %4")
                                                  .arg(section, key, values.value(key),
                                                       QLatin1String(rule->expected))
                                            : QStringLiteral("%1: %2 is missing").arg(section, key);
        }
        return false;
    }
    return true;
}

bool SettingsRecord::applyProfile(const ProfileDocument& profile) {
    return applyProfile(profile, nullptr);
}

// Works directly on this record and stops at the first failure, with the sections before it
// already applied. A caller that needs all or nothing should apply to a copy, or ask
// profileProblem first.
bool SettingsRecord::applyProfile(const ProfileDocument& profile, QString* problem) {
    // DEVICE goes before SECONDARY: in the window the switching type decides
    // whether the second-source panel is usable before its values are set.
    for (const QString& name : {kSystem, kMeasurement, kDevice, kSecondary, kSaving}) {
        const ProfileSection* values = profile.section(name);
        // These five must be present even where all their keys have fallbacks: a profile without
        // SAVING is refused, one with an empty SAVING loads.
        if (!values) {
            if (problem)
                *problem = QStringLiteral("missing section %1").arg(name);
            return false;
        }
        if (!applySection(name, *values, problem))
            return false;
    }
    // Every profile written before the cell's figures existed lacks CELL:
    // it loads with the values of missing keys (no area, 100 mW/cm2).
    const ProfileSection* cell = profile.section(kCell);
    // An empty section runs through the same rules, so an absent CELL resets an area set earlier
    // to 0. A CELL that is present but holds a bad value still fails the profile.
    return applySection(kCell, cell ? *cell : ProfileSection(), problem);
}

std::optional<QString> SettingsRecord::profileProblem(const ProfileDocument& profile) {
    // The trial runs on a scratch record, so nothing else changes. It finds only what applyProfile
    // refuses: a primary_smu_no of 7 gives no problem here, since ranges are left to fitToPanels.
    SettingsRecord scratch = initial();
    QString problem;
    if (scratch.applyProfile(profile, &problem))
        return std::nullopt;
    return problem;
}

// Returns the key of the first value outside the panels' limits, or no value when all fit and the
// record has been normalised.
std::optional<QString> SettingsRecord::fitToPanels() {
    // Both ends are allowed, so the last index is the number of choices less one.
    const auto index = [](int value, int last) { return value >= 0 && value <= last; };
    const auto within = [](double value, double low, double high) {
        return std::isfinite(value) && value >= low && value <= high;
    };
    // The limits of the panels' boxes and spin boxes.
    constexpr int kLastRange = 5;
    constexpr int kLastRate = 8;
    constexpr double kVoltLimit = 10.5;
    constexpr double kSettleLimit = 100.0;
    constexpr int kBoardPixels = 12;
    constexpr int kManualPixels = 200;

    // The whole table is worked out before any field changes, so a refusal leaves the record as it
    // was. Its order decides which key is named when several are out of range. With switching at 0
    // a pixel 13 is refused but an empty list passes; with 1 the numbers go unchecked, because
    // only the list's length is used below.
    const std::pair<const char*, bool> checks[] = {
        {"primary_smu_no", index(primary_smu_no, 1)},
        {"i_range", index(i_range, kLastRange)},
        {"osr", index(osr, kLastRate)},
        {"start_v", within(start_v, -kVoltLimit, kVoltLimit)},
        {"end_v", within(end_v, -kVoltLimit, kVoltLimit)},
        {"inc_v", within(inc_v, -kVoltLimit, kVoltLimit)},
        {"settle_time", within(settle_time, 0.0, kSettleLimit)},
        {"second_v", within(second_v, -kVoltLimit, kVoltLimit)},
        {"second_i_range", index(second_i_range, kLastRange)},
        {"second_osr", index(second_osr, kLastRate)},
        {"switching", index(switching, 1)},
        {"pixel_list",
         switching == 1 || std::all_of(pixel_list.begin(), pixel_list.end(),
                                       [](int p) { return p >= 1 && p <= kBoardPixels; })},
    };
    for (const auto& [key, ok] : checks)
        if (!ok)
            return QString::fromLatin1(key);

    // Values read from a profile are already 0 or 1; this covers fields that were set directly.
    hysteresis = hysteresis != 0 ? 1 : 0;
    auto_save = auto_save != 0 ? 1 : 0;
    // This comes after the checks, so a second_i_range of 9 is refused even with second_i off. The
    // 1 differs from the 0 that a profile without the key gets, so records with second_i off
    // compare equal in these two fields only after this step.
    if (!second_i) {
        second_i_range = 1;
        second_osr = 5;
    }
    QVector<int> fitted;
    // For example, [3, 1, 3] becomes [1, 3], and an empty list stays empty.
    if (switching == 0) {
        // Ticked boxes are read back in ascending order, each once.
        for (int p = 1; p <= kBoardPixels; ++p)
            if (pixel_list.contains(p))
                fitted.append(p);
    } else {
        // Only the length counts here: [7, 9, 9] becomes [1, 2, 3], an empty list becomes [1], and
        // 250 entries are cut to 200.
        const int count = std::clamp(static_cast<int>(pixel_list.size()), 1, kManualPixels);
        for (int p = 1; p <= count; ++p)
            fitted.append(p);
    }
    pixel_list = fitted;
    return std::nullopt;
}

// Reals are compared exactly, without a tolerance, and a NaN makes a record unequal even to
// itself. The pixel list is compared in order, so [1, 2] and [2, 1] differ until fitToPanels has
// sorted them. A field left out here would let two differing records pass as equal.
bool SettingsRecord::operator==(const SettingsRecord& o) const {
    return address == o.address && primary_smu_no == o.primary_smu_no && i_range == o.i_range &&
           osr == o.osr && start_v == o.start_v && end_v == o.end_v && inc_v == o.inc_v &&
           settle_time == o.settle_time && hysteresis == o.hysteresis &&
           secondary_smu == o.secondary_smu && second_v == o.second_v && second_i == o.second_i &&
           second_i_range == o.second_i_range && second_osr == o.second_osr &&
           switching == o.switching && pixel_list == o.pixel_list && auto_save == o.auto_save &&
           save_directory == o.save_directory && device_name == o.device_name &&
           area_cm2 == o.area_cm2 && irradiance_mw_cm2 == o.irradiance_mw_cm2;
}

} // namespace voltrace
