#pragma once

// Redirects this executable's own calls of one imported function, for as long as the object
// lives: the entry for it in the executable's import address table is swapped, so every call
// the linked-in product code makes goes to the replacement, and calls made inside system DLLs
// are untouched. The replacement reaches the real function through original().

#include <windows.h>

namespace probe::test {

class ImportHook {
 public:
  ImportHook(const char* dll, const char* function, void* replacement) noexcept;
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;
  ~ImportHook();

  // False when the executable does not import the function from that DLL: nothing changed.
  bool installed() const noexcept { return slots_ > 0; }

  template <class F>
  F original() const noexcept {
    return reinterpret_cast<F>(original_);
  }

 private:
  static constexpr int kMaxSlots = 4;  // one per import descriptor naming the DLL
  void** slot_[kMaxSlots] = {};
  int slots_ = 0;
  void* original_ = nullptr;
};

}  // namespace probe::test
