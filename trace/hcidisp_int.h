// Internals shared by the HCI decoder files: the parameter-layout tables.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hcidisp.h"

// Field forms of the parameter layouts.
enum class F : uint8_t {
  END = 0,
  U8, S8, U16, U32,
  ADDR, COD, LAP,
  A8, A10, A16,
  NAME,
  PKT, ESCO, POLICY,
  IOCAP, MITM, KEYPRESS,
  FSTX, FSRX,
  STATUS,
  MASK16, MASK4,
  MODE, MFR, LOSS, AMPST, AMPTYPE,
  LMPF, SUPCMD, EXTF1,
};

struct HciField {
  F form;
  DispLabel label;  // its length is fixed at compile time with the table
};

constexpr size_t kHciMaxFields = 11;

// One row: a code (opcode or event code) and its fields in order; unused fields
// are END.
struct HciLayout {
  uint16_t code;
  HciField fields[kHciMaxFields];
};

template <size_t N>
constexpr bool hci_layouts_sorted(const HciLayout (&t)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (t[i - 1].code >= t[i].code) return false;
  return true;
}

template <size_t N>
constexpr const HciLayout *hci_find_layout(const HciLayout (&t)[N], uint16_t code) {
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (t[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < N && t[lo].code == code ? &t[lo] : nullptr;
}

// Prints the fields of a layout in order through the cursor.
void hci_print_fields(DispCursor &c, const HciLayout &layout);
// Prints one field of a form.
void hci_print_field(DispCursor &c, F form, DispLabel label);
const char *hcidisp_mfr_name_of(uint16_t id);
