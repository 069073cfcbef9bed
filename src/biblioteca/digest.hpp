// A meeting's summary as the application keeps and shows it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace llm {

// One pending task. Empty owner or due: the meeting did not say.
struct ActionItem {
  std::string task;
  std::string owner;
  std::string due;
  bool operator==(const ActionItem&) const = default;
};

struct Digest {
  std::string summary;
  std::vector<std::string> decisions;
  std::vector<ActionItem> action_items;
  double elapsed_seconds = 0;           // how long the summary took; not stored
  std::optional<double> covers_until;   // second of the meeting it reaches
  bool operator==(const Digest&) const = default;
};

}  // namespace llm
