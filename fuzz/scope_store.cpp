// The persisted scope store read back from a file of any content, and its entries restored.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "scopes/scope_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = qb::decode_scope_store(qb::fuzz::as_text(data, size));
  // What decodes re-encodes to a store that decodes to the same record.
  if (qb::decode_scope_store(qb::encode_scope_store(record)) != record) std::abort();
  for (const auto* list : {&record.allowed, &record.forbidden}) {
    for (const auto& entry : *list) {
      (void)qb::repair_entry(entry);
      (void)qb::classify_entry(entry);
      (void)qb::entry_directory(entry);
    }
  }
  return 0;
}
