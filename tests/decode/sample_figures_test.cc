// The figures of decoded samples, on sample blocks whose figures are known
// by construction: a full-scale square wave, a sine of known amplitude,
// silences placed at known frames, each fed whole and in pieces.
#include "decode/sample_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace korrin {
namespace {

sample_figures figures_of(const std::vector<float>& samples, int32_t channels, int32_t rate,
                          int64_t piece) {
  sample_figures figures;
  EXPECT_EQ(begin_sample_figures(&figures, channels, rate), 0);
  const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
  for (int64_t at = 0; at < frames; at += piece) {
    const int64_t n = at + piece <= frames ? piece : frames - at;
    add_samples(&figures, samples.data() + at * channels, n);
  }
  return figures;
}

TEST(SampleFigures, BeginRefusesChannelsAndRatesOutOfRange) {
  sample_figures figures;
  EXPECT_EQ(begin_sample_figures(&figures, 0, 48000), -1);
  EXPECT_EQ(begin_sample_figures(&figures, 256, 48000), -1);
  EXPECT_EQ(begin_sample_figures(&figures, 2, 0), -1);
  EXPECT_EQ(begin_sample_figures(&figures, 255, 1), 0);
  EXPECT_EQ(figures.channels, 255);
}

// A sine of amplitude a has its peak at 20 log10(a) dB (sampled at its
// crests: 4 samples a period, phase 90 degrees) and a mean of 0; an offset
// of d moves the mean to d.
TEST(SampleFigures, SineHasItsAmplitudeAsPeakAndItsOffsetAsMean) {
  const double amplitude = 0.5;
  const double offset = 0.125;
  std::vector<float> samples;
  for (int32_t i = 0; i < 48000; ++i) {
    const double x = amplitude * std::sin(std::numbers::pi / 2 * i + std::numbers::pi / 2);
    samples.push_back(static_cast<float>(x));           // left: the sine
    samples.push_back(static_cast<float>(x + offset));  // right: raised by offset
  }
  for (int64_t piece : {int64_t{1}, int64_t{7}, int64_t{48000}}) {
    SCOPED_TRACE(piece);
    const sample_figures f = figures_of(samples, 2, 48000, piece);
    EXPECT_EQ(f.decoded_samples, 48000);
    EXPECT_NEAR(peak_dbfs(f), 20 * std::log10(amplitude + offset), 1e-6);
    EXPECT_EQ(f.clipped_samples, 0);
    EXPECT_NEAR(channel_mean(f, 0), 0, 1e-9);
    EXPECT_NEAR(channel_mean(f, 1), offset, 1e-9);
    EXPECT_EQ(f.longest_silence, 0);
  }
}

// Samples at or beyond full scale, either sign, and a NaN, are clipped;
// the largest just below full scale is not.
TEST(SampleFigures, ClippedSamplesAreThoseAtOrBeyondFullScale) {
  const float below = std::nextafter(1.0f, 0.0f);
  const std::vector<float> samples = {1.0f, -1.0f, below, -below, 1.5f, std::nanf(""), 0.0f, -2.0f};
  const sample_figures f = figures_of(samples, 1, 8000, 3);
  EXPECT_EQ(f.clipped_samples, 5);
  EXPECT_DOUBLE_EQ(peak_dbfs(f), 20 * std::log10(2.0));
}

// The longest silence is the longest run in which every channel is below
// -90 dBFS: a loud sample on one channel alone breaks it. Runs of 3 frames
// (from 2), 5 frames (from 9, broken on the right channel at 14) and 5 again
// (from 16) give 5 from 9, the first of the longest.
TEST(SampleFigures, LongestSilenceNeedsEveryChannelQuiet) {
  const float quiet = static_cast<float>(silence_threshold) * 0.99f;
  const float loud = static_cast<float>(silence_threshold);
  std::vector<float> left(21, quiet), right(21, quiet);
  for (int32_t frame : {0, 1, 5, 7}) left[frame] = 0.5f;
  for (int32_t frame : {6, 8, 14, 15}) right[frame] = loud;
  std::vector<float> samples;
  for (int32_t i = 0; i < 21; ++i) {
    samples.push_back(left[i]);
    samples.push_back(-right[i]);
  }
  for (int64_t piece : {int64_t{1}, int64_t{4}, int64_t{21}}) {
    SCOPED_TRACE(piece);
    const sample_figures f = figures_of(samples, 2, 4, piece);
    EXPECT_EQ(f.longest_silence, 5);
    EXPECT_EQ(f.longest_silence_start, 9);
    EXPECT_DOUBLE_EQ(frames_in_seconds(f, f.longest_silence), 1.25);
  }
}

TEST(SampleFigures, AllZeroIsOneSilenceAndAPeakOfMinusInfinity) {
  const std::vector<float> samples(3 * 100, 0.0f);
  const sample_figures f = figures_of(samples, 3, 100, 33);
  EXPECT_EQ(f.decoded_samples, 100);
  EXPECT_EQ(f.longest_silence, 100);
  EXPECT_EQ(f.longest_silence_start, 0);
  EXPECT_TRUE(std::isinf(peak_dbfs(f)) && peak_dbfs(f) < 0);
  EXPECT_EQ(channel_mean(f, 2), 0);
}

}  // namespace
}  // namespace korrin
