// Status codes of the Binder stand-in. Negative errno values, as is usual on Linux.
#pragma once
#include <cerrno>
#include <cstdint>

namespace binder {

using status_t = int32_t;

enum : status_t {
  OK = 0,
  NO_MEMORY = -ENOMEM,
  BAD_VALUE = -EINVAL,
  BAD_TYPE = -EPROTOTYPE,
  NAME_NOT_FOUND = -ENOENT,
  INVALID_OPERATION = -ENOSYS,
  NOT_ENOUGH_DATA = -ENODATA,
  DEAD_OBJECT = -EPIPE,
  FAILED_TRANSACTION = -EPROTO,
  TIMED_OUT = -ETIMEDOUT,
  UNKNOWN_TRANSACTION = -EBADMSG,
};

}  // namespace binder
