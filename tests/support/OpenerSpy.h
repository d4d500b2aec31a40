// Counts how often code asks for a mount-driver writer and never gives one,
// for as long as it lives: code that must stay read-only asks zero times,
// and anything that still asked fails its open instead of writing.
#pragma once

#include <memory>

// The spy takes the writer's place in code that is built without any writer
// (VANTOREL_DISK_WRITER undefined): it reads the opener's interface only.
#ifdef VANTOREL_DISK_WRITER
#include "storage/IMountDriverWriter.h"
#else
#define VANTOREL_DISK_WRITER
#include "storage/IMountDriverWriter.h"
#undef VANTOREL_DISK_WRITER
#endif

namespace testutil {

struct OpenerSpy {
  int asked = 0;
  MountDriverOpener old;
  OpenerSpy() {
    old = SetMountDriverOpener([this](int, uint32_t* error) -> std::unique_ptr<IMountDriverWriter> {
      ++asked;
      if (error) *error = 5;
      return nullptr;
    });
  }
  ~OpenerSpy() { SetMountDriverOpener(old); }
  OpenerSpy(const OpenerSpy&) = delete;
  OpenerSpy& operator=(const OpenerSpy&) = delete;
};

}  // namespace testutil
