#pragma once
// The names of the detector type codes the USB detector board reports (byte 0 of its
// configuration). Each program adds its own text for the codes outside this table.

namespace dlink {

// "A", "A1", "B", "B1", "C", "C1", "D" or "D1"; null for any other code.
const char* KnownTypeName(int code);

}  // namespace dlink
