// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QComboBox;

namespace voltrace {

// Selects an item of a choice box from a stored index. A stored index that
// names no item is refused (false, box unchanged): Qt would show an empty box
// and hand on -1, and an index beyond the range table reaches the instrument
// and the engine's range thresholds.
bool selectStoredIndex(QComboBox* box, int index);

} // namespace voltrace
