// The software mixer on its own: levels from volume and pan, the level tables,
// changes at zero crossings, the channel limit, block writes, positions, rates
// and the end of a non-looping voice. Every fragment here is mixed by the real
// mixer; nothing is played.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sound/mixer.h"

namespace {

constexpr int kRate = 22050;

struct VoiceDeleter {
  void operator()(Voice* voice) const { mixer_voice_free(voice); }
};
using VoicePtr = std::unique_ptr<Voice, VoiceDeleter>;

struct MixerTest : ::testing::Test {
  Mixer mixer;

  void make(int frames, bool stereo, int channel_limit = 16) {
    ASSERT_TRUE(mixer_init(&mixer, kRate, frames, stereo, channel_limit, nullptr));
  }
  VoicePtr voice(const std::vector<uint8_t>& bytes, bool loop = true) {
    Voice* v = mixer_voice_create(&mixer, static_cast<int>(bytes.size()), bytes.data(), 0);
    mixer_voice_set_loop(v, loop ? 1 : 0);
    return VoicePtr(v);
  }
  // A looping voice of ten bytes above the centre, ten below, repeating, started.
  VoicePtr square_wave() {
    std::vector<uint8_t> wave;
    for (int i = 0; i < 40; ++i) wave.push_back(i / 10 % 2 ? 56 : 200);
    VoicePtr v = voice(wave);
    mixer_voice_start(v.get());
    return v;
  }
  // The output byte of frame k on a side (0 left, 1 right).
  int out(int k, int side = 0) const { return mixer.output[k * (mixer.stereo ? 2 : 1) + side]; }
};

TEST(MixerLevels, TablesScaleTowardSilence) {
  for (int level = 1; level < kLevels; ++level) {
    EXPECT_EQ(mixer_level_value(level, 127), 0) << level;
    EXPECT_EQ(mixer_level_value(level, 129), 0) << level;
    EXPECT_EQ(mixer_level_value(level, 128), 0) << level;
    EXPECT_EQ(mixer_level_value(level, 0), -(127 * level / 32)) << level;
    EXPECT_EQ(mixer_level_value(level, 255), 126 * level / 32) << level;
  }
  for (int byte : {0, 100, 200, 255}) EXPECT_EQ(mixer_level_value(0, static_cast<uint8_t>(byte)), 0);
}

TEST_F(MixerTest, VolumeAndPanGiveTheLevelsOfEachSide) {
  const struct {
    bool stereo;
    int volume, pan;
    int left, right;  // right: -1 on a mono mixer
  } cases[] = {
      {true, 32767, 0, 15, 15},  {false, 32767, 0, 31, -1},  {true, 32767, -32768, 31, 0},
      {true, 32767, 32767, 0, 31}, {true, 0, 0, 0, 0},         {true, 40000, 99999, 0, 31},
      {true, 16384, 0, 7, 8},    {false, 16384, 32767, 15, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stereo << " " << c.volume << " " << c.pan);
    make(64, c.stereo);
    VoicePtr v = voice(std::vector<uint8_t>(64, 0));
    mixer_voice_set_volume(v.get(), c.volume);
    mixer_voice_set_pan(v.get(), c.pan);
    EXPECT_EQ(v->left.level, c.left);
    EXPECT_EQ(c.stereo ? v->right.level : -1, c.right);
    EXPECT_EQ(c.stereo ? kPanLeft : v->pan, kPanLeft);
    // A playing voice of bytes 0 adds the left level's most negative value.
    mixer_voice_start(v.get());
    mixer_mix(&mixer);
    EXPECT_EQ(out(10), 128 + mixer_level_value(c.left, 0));
    EXPECT_EQ(c.stereo ? out(10, 1) : 128, 128 + mixer_level_value(c.right, 0));
  }
}

TEST_F(MixerTest, VolumeChangesWaitForTheNextSignChange) {
  make(15, false);
  VoicePtr v = square_wave();
  mixer_mix(&mixer);
  EXPECT_EQ(out(0), 128 + mixer_level_value(31, 200));
  EXPECT_EQ(out(14), 128 + mixer_level_value(31, 56));
  // Halfway through the low half the volume drops: the old level holds to its end.
  mixer_voice_set_volume(v.get(), 8192);
  int quieter = v->left.level;
  ASSERT_LT(quieter, 31);
  mixer_mix(&mixer);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(out(k), 128 + mixer_level_value(31, 56)) << k;
  for (int k = 5; k < 15; ++k) EXPECT_EQ(out(k), 128 + mixer_level_value(quieter, 200)) << k;
}

TEST_F(MixerTest, ChannelLimitHearsOnlyTheFirstVoiceOfTheLevel) {
  make(32, true, 2);
  std::vector<VoicePtr> voices;
  for (uint8_t byte : {138, 148, 168}) {
    // Every other byte is 127, which adds nothing and changes the sign.
    std::vector<uint8_t> wave(100, 127);
    for (size_t i = 0; i < wave.size(); i += 2) wave[i] = byte;
    voices.push_back(voice(wave));
    mixer_voice_start(voices.back().get());
  }
  mixer_mix(&mixer);
  // The newest voice leads its level's lists and takes both channels heard.
  int heard = 128 + mixer_level_value(15, 168);
  EXPECT_EQ(out(2, 0), heard);
  EXPECT_EQ(out(2, 1), heard);
  EXPECT_EQ(out(3, 0), 128);
  // The voices not heard still kept time.
  for (const VoicePtr& v : voices) EXPECT_EQ(mixer_voice_position(v.get()), 32);
  mixer_voice_set_volume(voices[2].get(), 0);
  mixer_mix(&mixer);
  EXPECT_EQ(out(2, 0), 128 + mixer_level_value(15, 148));
  EXPECT_EQ(out(2, 1), 128 + mixer_level_value(15, 148));
}

TEST_F(MixerTest, WriteKeepsTheLastBlockOfALongRun) {
  make(64, true);
  VoicePtr v = voice(std::vector<uint8_t>(32768, 128));
  std::vector<uint8_t> run(40000);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i % 251);
  mixer_voice_write(v.get(), 40000, run.data(), 0);
  const std::vector<uint8_t>& block = v->block->bytes;
  const int skipped = 40000 - 32768;
  for (int j : {0, 1, 25535, 25536, 32767}) EXPECT_EQ(block[(skipped + j) % 32768], run[skipped + j]) << j;
  // A short write at the end of the block wraps to its start.
  const uint8_t three[3] = {1, 2, 3};
  mixer_voice_write(v.get(), 3, three, 32767 + 32768);
  EXPECT_EQ(block[32767], 1);
  EXPECT_EQ(block[0], 2);
  EXPECT_EQ(block[1], 3);
}

TEST_F(MixerTest, PositionsAndRates) {
  const struct {
    int play_rate;
    int position_after_one;  // bytes after one fragment of 100 frames
  } cases[] = {{kRate, 100}, {2 * kRate, 200}, {kRate / 2, 50}, {kRate * 3 / 2, 150}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.play_rate);
    make(100, true);
    VoicePtr v = voice(std::vector<uint8_t>(1000, 200));
    mixer_voice_set_rate(v.get(), c.play_rate);
    EXPECT_EQ(mixer_voice_position(v.get()), 0);
    mixer_voice_start(v.get());
    EXPECT_EQ(mixer_voice_position(v.get()), 0) << "a start waits for the next fragment";
    mixer_mix(&mixer);
    // The fraction's step is rounded down, so a fractional rate may fall a byte short.
    EXPECT_NEAR(mixer_voice_position(v.get()), c.position_after_one, 1);
    EXPECT_EQ(v->right.position, v->left.position);
    // Silent voices keep time too.
    mixer_voice_set_volume(v.get(), 0);
    mixer_mix(&mixer);
    mixer_mix(&mixer);
    EXPECT_NEAR(mixer_voice_position(v.get()), 3 * c.position_after_one, 2);
  }
}

TEST_F(MixerTest, NonLoopingVoiceStopsAtItsEndAndReturnsToTheStart) {
  for (int volume : {32767, 0}) {
    SCOPED_TRACE(volume);
    make(64, false);
    VoicePtr v = voice(std::vector<uint8_t>(100, 200), false);
    mixer_voice_set_volume(v.get(), volume);
    mixer_voice_start(v.get());
    mixer_mix(&mixer);
    EXPECT_TRUE(v->flags & kVoicePlaying);
    mixer_mix(&mixer);
    EXPECT_FALSE(v->flags & kVoicePlaying);
    EXPECT_EQ(mixer_voice_position(v.get()), 0);
    EXPECT_EQ(v->left.position, 0);
    EXPECT_EQ(out(40), 128) << "nothing after the end";
    mixer_mix(&mixer);
    EXPECT_EQ(out(0), 128);
  }
}

TEST_F(MixerTest, StopAndRestartWaitForAZeroCrossing) {
  make(5, false);
  VoicePtr v = square_wave();
  mixer_mix(&mixer);
  mixer_voice_stop(v.get());
  mixer_mix(&mixer);
  // Bytes 5..9 finish the high half at the old level, then the voice is off.
  EXPECT_EQ(out(4), 128 + mixer_level_value(31, 200));
  mixer_mix(&mixer);
  EXPECT_FALSE(v->flags & kVoicePlaying);
  EXPECT_EQ(out(0), 128);
  // A start while playing finishes the half wave, then plays from byte 0.
  mixer_voice_start(v.get());
  mixer_mix(&mixer);
  mixer_mix(&mixer);
  mixer_voice_start(v.get());
  mixer_mix(&mixer);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(out(k), 128 + mixer_level_value(31, 56)) << k;
  EXPECT_EQ(mixer_voice_position(v.get()), 0);
  mixer_mix(&mixer);
  EXPECT_EQ(out(0), 128 + mixer_level_value(31, 200));
  EXPECT_EQ(mixer_voice_position(v.get()), 5);
}

TEST_F(MixerTest, SourceRatesResampleByPicking) {
  make(64, true);
  const uint8_t bytes[4] = {10, 20, 30, 40};
  VoicePtr doubled(mixer_voice_create(&mixer, 4, bytes, kRate / 2));
  EXPECT_EQ(doubled->block->bytes, (std::vector<uint8_t>{10, 10, 20, 20, 30, 30, 40, 40}));
  VoicePtr halved(mixer_voice_create(&mixer, 4, bytes, kRate * 2));
  EXPECT_EQ(halved->block->bytes, (std::vector<uint8_t>{10, 30}));
  VoicePtr kept(mixer_voice_create(&mixer, 4, bytes, 0));
  EXPECT_EQ(kept->block->length, 4);
  VoicePtr twin(mixer_voice_clone(kept.get()));
  EXPECT_EQ(twin->block, kept->block);
  EXPECT_EQ(kept->block->references, 2);
}

}  // namespace
