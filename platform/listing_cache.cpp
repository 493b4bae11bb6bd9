/*
 * Hands each caller the same object, built on the first call.
 */
#include "platform/listing_cache.h"

namespace platform::posix {

KeptListings& Kept() {
  static KeptListings kept;
  return kept;
}

}  // namespace platform::posix
