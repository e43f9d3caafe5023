#pragma once
// The seam to the chat-service presence. Until the presence is built, it shows nothing.
#include <string>

#include "acars/common/json.hpp"

namespace acars::panel {

class DiscordStatus {
 public:
  virtual ~DiscordStatus() = default;
  // The presence for a booking (or nothing) in a phase, when the pilot has it switched on.
  virtual void show(const Json& booking, const std::string& phase) = 0;
  virtual void clear() = 0;
  // Clears, then ends its thread (waiting at most 2 s).
  virtual void close() = 0;
};

class NoDiscordStatus final : public DiscordStatus {
 public:
  void show(const Json&, const std::string&) override {}
  void clear() override {}
  void close() override {}
};

}  // namespace acars::panel
