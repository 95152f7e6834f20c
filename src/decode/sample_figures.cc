/*
 * Folds interleaved float samples into running totals in one fixed-size struct, from which peak
 * level, durations and channel means are derived on request. begin_sample_figures has to succeed
 * first, since add_samples returns at once while the channel count is 0. A stream may be split
 * between calls at any frame, because the silence run and frame count carry over.
 */
#include "decode/sample_figures.h"

#include <cmath>
#include <limits>

namespace korrin {

int32_t begin_sample_figures(sample_figures* figures, int32_t channels, int32_t rate) {
  if (channels < 1 || channels > sample_figures_channel_limit || rate <= 0) return -1;
  *figures = sample_figures{};
  figures->channels = channels;
  figures->rate = rate;
  return 0;
}

void add_samples(sample_figures* figures, const float* samples, int64_t frames) {
  const int32_t channels = figures->channels;
  if (channels == 0 || frames <= 0) return;
  const float quiet = static_cast<float>(silence_threshold);
  // Narrowing loses nothing: the stored peak is 0 or was itself a float here.
  float peak = static_cast<float>(figures->peak);
  int64_t clipped = 0;
  int64_t run = figures->silence_run;
  int64_t frame = figures->decoded_samples;
  for (int64_t f = 0; f < frames; ++f, ++frame) {
    const float* at = samples + f * channels;
    int32_t loud = 0;
    for (int32_t c = 0; c < channels; ++c) {
      const float x = at[c];
      const float size = std::fabs(x);
      // A NaN fails every comparison but the one that counts it.
      if (!(size < 1.0f)) ++clipped;
      if (size > peak) peak = size;
      loud |= !(size < quiet);
      if (x == x) figures->channel_sum[c] += x;
    }
    if (loud) {
      run = 0;
    } else if (++run > figures->longest_silence) {
      figures->longest_silence = run;
      // With frames 3 to 5 silent, frame 5 brings run to 3 and the start to 5 + 1 - 3 = 3.
      figures->longest_silence_start = frame + 1 - run;
    }
  }
  figures->peak = peak;
  figures->clipped_samples += clipped;
  figures->silence_run = run;
  figures->decoded_samples = frame;
}

double peak_dbfs(const sample_figures& figures) {
  if (!(figures.peak > 0)) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(figures.peak);
}

double frames_in_seconds(const sample_figures& figures, int64_t frames) {
  return figures.rate > 0 ? static_cast<double>(frames) / figures.rate : 0;
}

double channel_mean(const sample_figures& figures, int32_t channel) {
  if (channel < 0 || channel >= figures.channels || figures.decoded_samples == 0) return 0;
  // Frames whose sample was NaN add nothing to the sum but still count in the divisor.
  return figures.channel_sum[channel] / static_cast<double>(figures.decoded_samples);
}

}  // namespace korrin
