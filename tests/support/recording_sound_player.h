#pragma once
// A sound player that only remembers what it was asked to play.
#include <string>
#include <vector>

#include "platform/sound_player.h"

namespace velquor::test {

class RecordingSoundPlayer : public SoundPlayer {
 public:
  struct Played {
    bool builtIn;
    std::string what;  // file path or built-in name
    bool operator==(const Played&) const = default;
  };

  RecordingSoundPlayer() { SetSoundPlayer(this); }
  ~RecordingSoundPlayer() override { SetSoundPlayer(nullptr); }
  void PlayFile(const std::string& path) override { played.push_back({false, path}); }
  void PlayBuiltIn(const std::string& name) override { played.push_back({true, name}); }

  std::vector<Played> played;
};

}  // namespace velquor::test
