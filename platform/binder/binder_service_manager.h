// The service manager and service binders, as the service tool sees them.
//
// defaultServiceManager() connects to the stand-in daemon's socket (a platform path, see
// binder_wire.h). It hands out the same manager while someone holds it; once the last
// holder lets go the connection is closed. Not thread-safe: one thread per process.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "binder_parcel.h"
#include "binder_status.h"
#include "binder_string16.h"

namespace binder {

// The interface transaction: its reply holds the service's interface descriptor.
inline constexpr uint32_t INTERFACE_TRANSACTION = 0x5F4E5446;  // '_NTF'

class IBinder {
 public:
  virtual ~IBinder() = default;
  virtual status_t transact(uint32_t code, const Parcel &data, Parcel *reply,
                            uint32_t flags = 0) = 0;
};

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  // Names of all services, in the manager's order; empty when it cannot be asked.
  virtual std::vector<String16> listServices() = 0;
  // Looks a service up by name without waiting for it to appear; null when missing.
  virtual std::shared_ptr<IBinder> checkService(const String16 &name) = 0;
};

// Null when no service manager can be reached.
std::shared_ptr<IServiceManager> defaultServiceManager();

// Makes defaultServiceManager() return sm (an in-process manager, for tests) until it is
// called again with null.
void setDefaultServiceManager(std::shared_ptr<IServiceManager> sm);

// Reads a list reply (int32 count, then count String16 names). False when malformed.
bool sm_read_service_list(const Parcel &reply, std::vector<String16> *names);

}  // namespace binder
