// The date and time line's template: bytes 1-11 are fields of the local time,
// any other byte up to the closing 0 is copied (printable ASCII, and the two
// bytes of a double-byte GBK character one after the other).
#pragma once

#include "platform/kernel/system_time.h"

namespace capdrv {

using kernel::TIME_FIELDS;
using kernel::UCHAR;
using kernel::ULONG;

constexpr ULONG kTemplateBytes = 128;  // read at most

// Expands tmpl (read up to its 0 or kTemplateBytes) into text, which has room
// for capacity bytes including the closing 0; a field that would not fit ends
// the text. Returns the text's length without the 0.
ULONG ExpandDateTemplate(UCHAR* text, ULONG capacity, const UCHAR* tmpl, const TIME_FIELDS& time);

}  // namespace capdrv
