// SPDX-License-Identifier: GPL-3.0-or-later
// Settings profiles: a text that parses is written back as text that parses
// to the same document, with "\n" and with "\r\n" line ends; applying its
// sections and fitting the record to the panels never leaves a value that the
// panels cannot hold; a record that fits is written and read back unchanged.

#include <cmath>
#include <cstdint>

#include "FuzzCheck.h"
#include "records/FileFunctions.h"
#include "records/ProfileDocument.h"
#include "records/SettingsRecord.h"

using fuzzcheck::check;
using fuzzcheck::shown;
using voltrace::FileFunctions;
using voltrace::ProfileDocument;
using voltrace::SettingsRecord;

namespace {

// Checks the settings profile code with arbitrary text. Input the parser refuses ends the run
// early, since the properties concern accepted documents only. An accepted document is first
// written and parsed again, and sameDocument compares the two section by section, in order. It is
// then applied to a fresh settings record, which is either refused and left unchanged, or fitted,
// tested against the panel ranges and sent through its own write and read.
bool sameDocument(const ProfileDocument& a, const ProfileDocument& b) {
    if (a.sections.size() != b.sections.size())
        return false;
    for (int s = 0; s < a.sections.size(); ++s) {
        if (a.sections[s].first != b.sections[s].first ||
            a.sections[s].second.entries != b.sections[s].second.entries)
            return false;
    }
    return true;
}

void writeThenRead(const ProfileDocument& document, const QString& source) {
    // Each line end gets its own write and read, so a parser that left a "\r" in a value would
    // fail on the second pass.
    for (const QString& line_end : {QStringLiteral("\n"), QStringLiteral("\r\n")}) {
        const QString text = FileFunctions::profileText(document, line_end);
        const FileFunctions::ReadOutcome again = FileFunctions::parseProfileText(text);
        // The status comes first, so that text that no longer parses is reported as such and not
        // as a difference between documents.
        check(again.status == FileFunctions::ReadStatus::Read, "a written document parses again",
              shown(source) + QStringLiteral(" wrote ") + shown(text));
        check(sameDocument(again.document, document), "write-then-read gives the same document",
              shown(source) + QStringLiteral(" wrote ") + shown(text));
    }
}

// Both bounds belong to the range: with -10.5 and 10.5, the value 10.5 passes and 10.51 fails. NaN
// and the infinities fail too.
bool within(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

// What the panels can hold.
void holdsOnlyPanelValues(const SettingsRecord& r, const QString& source) {
    // last is the highest index allowed, not the number of entries: a last of 5 admits six
    // choices, 0 to 5.
    const auto index = [](int value, int last) { return value >= 0 && value <= last; };
    check(index(r.primary_smu_no, 1) && index(r.i_range, 5) && index(r.osr, 8),
          "SYSTEM fits the panels", shown(source));
    check(within(r.start_v, -10.5, 10.5) && within(r.end_v, -10.5, 10.5) &&
              within(r.inc_v, -10.5, 10.5) && within(r.settle_time, 0, 100) &&
              index(r.hysteresis, 1),
          "MEASUREMENT fits the panels", shown(source));
    check(within(r.second_v, -10.5, 10.5) && index(r.second_i_range, 5) && index(r.second_osr, 8),
          "SECONDARY fits the panels", shown(source));
    // An implication written as an or: with second_i on, the other two fields are free within
    // their ranges.
    check(r.second_i || (r.second_i_range == 1 && r.second_osr == 5),
          "an unmeasured secondary channel shows 200 mA and 4096", shown(source));
    check(index(r.switching, 1) && index(r.auto_save, 1), "the switches fit the panels",
          shown(source));
    if (r.switching == 0) {
        // Comparing neighbours with a strict less-than covers order and duplicates together: 1, 3,
        // 3 fails at i = 2. An empty list passes here, unlike in manual switching.
        for (int i = 0; i < r.pixel_list.size(); ++i)
            check(r.pixel_list[i] >= 1 && r.pixel_list[i] <= 12 &&
                      (i == 0 || r.pixel_list[i - 1] < r.pixel_list[i]),
                  "board pixels are 1..12, ascending, once each", shown(source));
    } else {
        check(!r.pixel_list.isEmpty() && r.pixel_list.size() <= 200,
              "manual switching measures 1..200 pixels", shown(source));
        // The value follows from the position, so three pixels must be exactly 1, 2, 3.
        for (int i = 0; i < r.pixel_list.size(); ++i)
            check(r.pixel_list[i] == i + 1, "manual pixels are 1..N", shown(source));
    }
}

void appliesAndFits(const ProfileDocument& document, const QString& source) {
    SettingsRecord record = SettingsRecord::initial();
    // Every section the record knows, whatever the others did: each stops
    // at its own failure, which fitting must then cope with too.
    for (const QString& name : SettingsRecord::sectionNames())
        if (const voltrace::ProfileSection* values = document.section(name))
            record.applySection(name, *values);
    // Taken before fitting, because fitToPanels changes the record in place.
    const QString before = FileFunctions::profileText(record.toProfile(), QStringLiteral("\n"));
    // An empty result means the record was fitted; otherwise it holds the refusal.
    const std::optional<QString> refused = record.fitToPanels();
    if (refused) {
        // The comparison goes through the profile text, so it covers what toProfile writes.
        check(FileFunctions::profileText(record.toProfile(), QStringLiteral("\n")) == before,
              "a refused record stays as it was", shown(source));
        return;
    }
    holdsOnlyPanelValues(record, source);

    // The fitted record as a profile again: it loads back as itself.
    const QString text = FileFunctions::profileText(record.toProfile(), QStringLiteral("\n"));
    const FileFunctions::ReadOutcome again = FileFunctions::parseProfileText(text);
    check(again.status == FileFunctions::ReadStatus::Read, "a record's profile parses",
          shown(text));
    // Starts from the initial record and not from a copy of the fitted one; a field lost in
    // writing would otherwise keep its old value and go unnoticed.
    SettingsRecord reread = SettingsRecord::initial();
    check(reread.applyProfile(again.document), "a record's profile loads", shown(text));
    // Fitting runs before the comparison below, so it must also leave values that already fit as
    // they are.
    check(!reread.fitToPanels(), "a fitted record fits again", shown(text));
    check(reread == record, "a fitted record is written and read back unchanged",
          shown(source) + QStringLiteral(" wrote ") + shown(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString source = fuzzcheck::textOf(data, size);
    const FileFunctions::ReadOutcome outcome = FileFunctions::parseProfileText(source);
    // Refusing a text is a proper outcome, so the run ends normally; findings come only from
    // check, which aborts.
    if (outcome.status != FileFunctions::ReadStatus::Read)
        return 0;
    writeThenRead(outcome.document, source);
    appliesAndFits(outcome.document, source);
    return 0;
}
