#pragma once
// Plays the console's notification sounds: a wave file chosen by the operator, or one of the sounds built
// into the program ("WAVE_VISIT", "WAVE_CALL", "WAVE_MSG"). Playing never blocks and never fails loudly: a
// machine without an audio device simply stays silent.
#include <string>

namespace velquor {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Plays a wave file from disk.
  virtual void PlayFile(const std::string& path) = 0;
  // Plays a built-in sound by its resource name; an unknown name plays nothing.
  virtual void PlayBuiltIn(const std::string& name) = 0;
};

// The player the program uses unless a test put another one in place.
SoundPlayer& GetSoundPlayer();
// Replaces the program's player (tests); nullptr restores the real one. Not owned.
void SetSoundPlayer(SoundPlayer* player);

// The Qt resource path of a built-in sound, or an empty text for an unknown name.
std::string BuiltInSoundPath(const std::string& name);

}  // namespace velquor
