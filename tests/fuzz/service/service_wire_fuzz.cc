// The transport message reader, as the tool meets a reply: decode, turn into a parcel,
// read it as a list reply and as a descriptor, print it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "binder_service_manager.h"
#include "binder_wire.h"
#include "service_fuzz_shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *raw, size_t raw_size) {
  std::vector<uint8_t> shaped = service_fuzz_shape(raw, raw_size);
  const uint8_t *data = shaped.data();
  size_t size = shaped.size();
  binder::WireMessage m;
  if (binder::wire_decode(data, size, &m) != binder::OK) return 0;
  std::vector<uint8_t> again;
  if (binder::wire_encode(m, &again) != binder::OK) std::abort();
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  binder::Parcel p;
  if (binder::wire_to_parcel(m, &p) != binder::OK) std::abort();
  std::vector<binder::String16> names;
  binder::sm_read_service_list(p, &names);
  p.setDataPosition(0);
  p.readString16();
  (void)p.toText();
  return 0;
}
