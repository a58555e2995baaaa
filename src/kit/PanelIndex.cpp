// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/PanelIndex.h"

#include <QComboBox>

namespace voltrace {

// The index is checked against the items now in the box, so fill the box first; an empty one
// refuses every index.
bool selectStoredIndex(QComboBox* box, int index) {
    if (index < 0 || index >= box->count())
        return false;
    box->setCurrentIndex(index);
    return true;
}

} // namespace voltrace
