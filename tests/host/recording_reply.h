/*
 * Keeps a bridge answer in plain fields: once answered is set, resolved tells a value from an
 * error message.
 */
#pragma once
#include "bridge_dispatch.h"

// Captures a bridge answer for inspection.
struct RecordingReply : pinwhirl::BridgeReply {
  bool resolved = false;
  bool answered = false;
  pinwhirl::Json value;
  std::string error;
  void resolve(const pinwhirl::Json& v) override {
    resolved = answered = true;
    value = v;
  }
  void reject(const std::string& m) override {
    answered = true;
    error = m;
  }
};
