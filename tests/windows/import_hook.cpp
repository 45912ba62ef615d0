/*
 * Walks this executable's PE import descriptors from its own module base to find the
 * import-address-table entries for one function of one DLL. It swaps each entry for a replacement
 * and keeps the real address, which the destructor writes back into every entry it changed. Every
 * store goes through write, which makes the entry's page writable only for the moment of the
 * store.
 */
#include "import_hook.h"

#include <cstdint>
#include <cstring>

namespace probe::test {
namespace {

void write(void** slot, void* value) noexcept {
  DWORD old = 0;
  // If the protection cannot be changed, the slot keeps its old value; after the store the
  // previous protection is restored.
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return;
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

ImportHook::ImportHook(const char* dll, const char* function, void* replacement) noexcept {
  auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return;

  // The linker may give one DLL several descriptors; every one that imports the function
  // holds its own copy of the address.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0 && slots_ < kMaxSlots; ++d) {
    // DLL names are compared case-insensitively, function names exactly.
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    if (d->OriginalFirstThunk == 0) continue;  // names unknown: nothing to match
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      // Entries imported by ordinal have no name to match and are skipped.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      void** slot = reinterpret_cast<void**>(&addresses->u1.Function);
      // This is overwritten for each matching descriptor, and the destructor writes this one value
      // into every recorded slot.
      original_ = *slot;
      write(slot, replacement);
      slot_[slots_++] = slot;
      break;
    }
  }
}

ImportHook::~ImportHook() {
  for (int i = 0; i < slots_; ++i) write(slot_[i], original_);
}

}  // namespace probe::test
