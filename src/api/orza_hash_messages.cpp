// The exported setter of the message callback; the lines themselves are in common/messages.
#include "api/guarded_call.h"
#include "common/messages.h"
#include "orza_hash.h"

ORZAResult orzaHashSetMessageCallback(ORZAMessageCallback callback, void* user_data) {
  return Kesto::CuckooHashing::GuardedCall("orzaHashSetMessageCallback", false, [&] {
    Kesto::CuckooHashing::SetMessageCallback(callback, user_data);
    return ORZA_OK;
  });
}
