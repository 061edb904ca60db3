// A scripted stand-in for the SMPP engine's C entry points, for the unit
// tests of the SMPP link: records what the link submits and answers as the
// test says. Installed with SetLurvinApiForTest.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/core/protocol_binding.h"

namespace gw::test {

struct FakeSubmit {
  std::string sender, recipient, udh, data, extra, file;
  unsigned pid = 0, dcs = 0, flags = 0;
  int binary = 0;
  size_t outstanding = 0;  // asynchronous submits not yet answered when this one went
};

struct FakeEngine {
  std::recursive_mutex lock;
  std::vector<FakeSubmit> submits;
  std::deque<unsigned> results;      // per submit, in order; 0 (accepted) when empty
  std::vector<SMPPAsyncSubmit*> pending;  // asynchronous submits not yet answered
  bool link_up = true;
  int enquires = 0;
  int yields = 0;
  unsigned next_id = 1;
  bool answer_on_yield = true;       // answer pending submits, oldest first, when yielded
  std::function<void()> on_yield;    // runs at every yield (after the answers)
  // SMPPYieldWake with a wait: runs on_wait, then counts the yield as woken
  // when its wake descriptor is readable (the fake never waits).
  std::function<void()> on_wait;
  int woken_yields = 0;

  // Back to a fresh engine: link up, nothing recorded, answers on yield.
  void Reset();
  // Completes one pending submit with the next result.
  void Answer(size_t index);
  void AnswerAll();
};

// The engine the table below uses; reset for each test.
FakeEngine& Fake();
// A table of the fake's entry points (async: whether it offers
// SMPPSubmitMessageAsync).
const LurvinApi* FakeLurvinApi(bool async);

}  // namespace gw::test
