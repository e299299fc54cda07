// The libFuzzer entry of one target; KV_FUZZ_TARGET names its function.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kvfuzz::KV_FUZZ_TARGET(data, size);
}
