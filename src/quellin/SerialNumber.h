// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The instrument's 48-bit serial number, decoded into its fields.

#include <QString>

namespace quellin {

struct SerialNumber {
    unsigned board_number = 0; // bits 0..15
    unsigned week = 0;         // bits 16..21
    unsigned year = 0;         // bits 22..29
    unsigned model = 0;        // bits 30..37
    unsigned product = 0;      // bits 38..47

    // Reads the answer to "serial": hexadecimal digits in either case,
    // optionally followed (never preceded) by white space. Anything else
    // raises ValueError. Bits above 47 are ignored.
    static SerialNumber fromAnswer(const QString& answer);
    static SerialNumber fromValue(unsigned long long value);
    // The 48-bit value the fields stand for.
    unsigned long long value() const;

    bool operator==(const SerialNumber& o) const {
        return board_number == o.board_number && week == o.week && year == o.year &&
               model == o.model && product == o.product;
    }
};

} // namespace quellin
