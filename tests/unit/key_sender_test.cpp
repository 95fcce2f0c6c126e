/*
 * Runs key scripts through KeySender into a RecordingKeySink and compares the recorded events as
 * one string. In it D and U are a key going down and up, W a wait in milliseconds, B a beep and A
 * a window activation. The sink also tracks which keys are down, so tests can check that nothing
 * stays pressed after a run, even one that ends early.
 */
#include "app/key_sender.h"

#include <gtest/gtest.h>

#include "support/recording_key_sink.h"

namespace velquor {
namespace {

using velquor::test::RecordingKeySink;

TEST(KeySender, Scripts) {
  // Codes 16, 17, 18 and 91 are Shift, Ctrl, Alt and the Windows key. In "{vkey 321}", 321 is 256
  // + 65: the 256 asks for Shift around key 65. An unclosed brace or group still works to the end
  // of the script, and a beep without a duration yields no event.
  struct Case {
    std::string script;
    std::string events;
  } cases[] = {
      // A group keeps Shift down for both letters; without one only the first is shifted.
      {"+(ab)", "D16 D65 U65 D66 U66 U16"},
      {"+ab", "D16 D65 U65 U16 D66 U66"},
      {"^V~", "D17 D16 D86 U86 U16 U17 D13 U13"},
      {"^v~", "D17 D86 U86 U17 D13 U13"},
      {"%(f)x", "D18 D70 U70 U18 D88 U88"},
      {"@r", "D91 D82 U82 U91"},
      {"A!", "D16 D65 U65 U16 D16 D49 U49 U16"},
      {"{ENTER 3}", "D13 U13 D13 U13 D13 U13"},
      {"{enter 3}", "D13 U13 D13 U13 D13 U13"},
      {"{F1}{F10}{f16}", "D112 U112 D121 U121 D127 U127"},
      {"{VKEY 65}", "D65 U65"},
      {"{vkey 321}", "D16 D65 U65 U16"},
      {"{PLUS}{AT}{LEFTBRACE}{TILDE}",
       "D16 D187 U187 U16 D16 D50 U50 U16 D16 D219 U219 U16 D16 D192 U192 U16"},
      {"^{END}", "D17 D35 U35 U17"},
      {"{NUMLOCK 2}", "D144 U144 D144 U144"},
      {"{NOSUCHKEY}x", "D88 U88"},
      {"{ENTER", "D13 U13"},
      {"中a", "D65 U65"},  // a character without a key is skipped
      {"+(a", "D16 D65 U65 U16"},
      {"{BEEP 440 100}{BEEP 440}", "B440/100"},
      {"{APPACTIVATE 记事本}", "A:记事本"},
  };
  for (const auto& c : cases) {
    RecordingKeySink sink;
    KeySender sender(sink);
    EXPECT_TRUE(sender.SendKeys(c.script, false)) << c.script;
    EXPECT_EQ(sink.Joined(), c.events) << c.script;
    EXPECT_TRUE(sink.down.empty()) << c.script;
  }
}

TEST(KeySender, DelaysAndHoldTime) {
  // With "{DELAY=100}{DELAY 7}ab" the one-shot 7 replaces the default for a, and b is back to 100.
  // The hold time follows each press but no release.
  struct Case {
    std::string script;
    int hold;
    std::string events;
  } cases[] = {
      // A one-shot delay waits before the next key only; a default delay before every key.
      {"{DELAY 500}ab", 0, "W500 D65 U65 D66 U66"},
      {"{DELAY=100}ab", 0, "W100 D65 U65 W100 D66 U66"},
      {"{DELAY=100}{DELAY 7}ab", 0, "W7 D65 U65 W100 D66 U66"},
      // Modifiers and Enter typed by "~" take no delay; held keys wait the hold time too.
      {"{DELAY=100}^a~", 0, "D17 W100 D65 U65 U17 D13 U13"},
      {"^V~", 50, "D17 W50 D16 W50 D86 W50 U86 U16 U17 D13 W50 U13"},
  };
  for (const auto& c : cases) {
    RecordingKeySink sink;
    KeySender sender(sink);
    // The hold time must be set before SendKeys, which uses it for the keys of that run.
    sender.SetHoldTime(c.hold);
    EXPECT_TRUE(sender.SendKeys(c.script, true)) << c.script;
    EXPECT_EQ(sink.Joined(), c.events) << c.script;
  }
}

TEST(KeySender, LongGroupEndsTheRunAndReleasesHeldKeys) {
  RecordingKeySink sink;
  KeySender sender(sink);
  std::string group(300, 'x');
  // The run stops at the 300-character brace: a has been typed and Shift pressed, so Shift is
  // released and b is never sent.
  EXPECT_FALSE(sender.SendKeys("a+({" + group + "}b", false));
  EXPECT_EQ(sink.Joined(), "D65 U65 D16 U16");
  EXPECT_TRUE(sink.down.empty());

  RecordingKeySink shorter;
  KeySender ok(shorter);
  // One character fewer is merely an unknown key name, skipped like NOSUCHKEY, and the script goes
  // on to b.
  EXPECT_TRUE(ok.SendKeys("{" + std::string(299, 'x') + "}b", false));
  EXPECT_EQ(shorter.Joined(), "D66 U66");
}

TEST(KeySender, ExtendedFlagsAndReleaseAllKeys) {
  RecordingKeySink sink;
  KeySender sender(sink);
  sender.SendKeys("^{UP}{NUMLOCK}", false);
  EXPECT_EQ(sink.Joined(true), "D17E D38E U38E U17E D144E U144E");

  RecordingKeySink held;
  // This sender pressed none of these keys, so ReleaseAllKeys has to learn them from the sink.
  held.down = {18, 17, 65};
  KeySender releaser(held);
  releaser.ReleaseAllKeys();
  EXPECT_EQ(held.Joined(true), "U17E U18 U65");
  EXPECT_TRUE(held.down.empty());
}

TEST(KeySender, UsLayout) {
  EXPECT_EQ(UsLayoutKeyScan(U'a'), 65);
  EXPECT_EQ(UsLayoutKeyScan(U'Z'), kKeyWordShift | 90);
  EXPECT_EQ(UsLayoutKeyScan(U'?'), kKeyWordShift | 191);
  EXPECT_EQ(UsLayoutKeyScan(U'\''), 222);
  // No key produces this character; the script test skips it for the same reason.
  EXPECT_EQ(UsLayoutKeyScan(U'中'), -1);
}

}  // namespace
}  // namespace velquor
