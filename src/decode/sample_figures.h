// What a stream's decoded samples say, gathered as they are decoded: their
// count, peak, clipped samples, longest silence and each channel's mean.
// Memory is a fixed block whatever the length (a sum per channel, at most
// sample_figures_channel_limit channels), so any decoder may feed it a
// stream of any length.
#ifndef KORRIN_DECODE_SAMPLE_FIGURES_H_
#define KORRIN_DECODE_SAMPLE_FIGURES_H_

#include <cstdint>

namespace korrin {

// The most channels a codec of Ogg gives (Opus and Vorbis: 255).
inline constexpr int32_t sample_figures_channel_limit = 255;

// A sample is silent below -90 dBFS: |x| < 10^(-90/20) of full scale.
inline constexpr double silence_threshold = 3.1622776601683795e-05;

struct sample_figures {
  int32_t channels = 0;  // 1 to sample_figures_channel_limit; 0: not begun
  int32_t rate = 0;      // sample frames a second, greater than 0
  // Sample frames taken in (one sample of every channel each).
  int64_t decoded_samples = 0;
  // The highest |x| of any sample; 0 when there was none.
  double peak = 0;
  // Samples (of any channel, each counted) with |x| >= 1.0.
  int64_t clipped_samples = 0;
  // The longest run of frames in which every channel is silent, and the
  // frame it starts at (the first such run, when several are as long);
  // length 0 and start 0 when there is none.
  int64_t longest_silence = 0;
  int64_t longest_silence_start = 0;
  // The run of silent frames that reaches the latest frame taken in.
  int64_t silence_run = 0;
  // The sum of each channel's samples.
  double channel_sum[sample_figures_channel_limit] = {};
};

// Begins figures for channels and rate. Returns 0, or -1 (figures left
// not begun) when channels is not 1 to sample_figures_channel_limit or
// rate is not greater than 0.
int32_t begin_sample_figures(sample_figures* figures, int32_t channels, int32_t rate);

// Takes in frames sample frames at samples, interleaved (frames * channels
// floats, full scale +-1.0). A NaN sample counts as clipped and not silent
// and leaves the peak and its channel's sum as they are. Does nothing for
// figures not begun or frames 0 or less.
void add_samples(sample_figures* figures, const float* samples, int64_t frames);

// The figures as the stream record shows them: the peak in dB relative to
// full scale (minus infinity for a peak of 0), a frame count in seconds,
// a channel's mean (0 with no frames).
double peak_dbfs(const sample_figures& figures);
double frames_in_seconds(const sample_figures& figures, int64_t frames);
double channel_mean(const sample_figures& figures, int32_t channel);

}  // namespace korrin

#endif  // KORRIN_DECODE_SAMPLE_FIGURES_H_
