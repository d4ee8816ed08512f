// Encoded loops: the test pattern and the tone, through libavcodec.
#include "streaming/stream_encoder.h"

#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace emu::stream {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kAudioFrameSamples = 1152;  // one MPEG-1 Layer II frame
constexpr double kLoopSeconds = 2.0;

// 75% colour bars, BT.601: white, yellow, cyan, green, magenta, red, blue.
constexpr std::array<std::array<std::uint8_t, 3>, 7> kBars = {{
    {180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58}, {84, 184, 198}, {65, 100, 212}, {35, 212, 114}}};

// A 5x7 font for the label and the clock: each glyph seven rows of five bits.
struct Glyph {
  char c;
  std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

const Glyph* glyphOf(char c) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return &kFont[std::size(kFont) - 1];
}

void drawText(AVFrame* f, int x, int y, int scale, const std::string& text) {
  for (const char c : text) {
    const Glyph* g = glyphOf(c);
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (((g->rows[static_cast<std::size_t>(row)] >> (4 - col)) & 1) == 0) continue;
        for (int dy = 0; dy < scale; ++dy) {
          const int py = y + row * scale + dy;
          if (py < 0 || py >= f->height) continue;
          std::uint8_t* line = f->data[0] + static_cast<std::ptrdiff_t>(py) * f->linesize[0];
          for (int dx = 0; dx < scale; ++dx) {
            const int px = x + col * scale + dx;
            if (px >= 0 && px < f->width) line[px] = 235;
          }
        }
      }
    }
    x += 6 * scale;
  }
}

void fillRect(AVFrame* f, int x0, int y0, int w, int h, std::uint8_t yv, std::uint8_t u, std::uint8_t v) {
  for (int y = std::max(0, y0); y < std::min(f->height, y0 + h); ++y) {
    std::fill_n(f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0] + std::max(0, x0),
                std::max(0, std::min(f->width, x0 + w) - std::max(0, x0)), yv);
  }
  for (int y = std::max(0, y0) / 2; y < std::min(f->height, y0 + h) / 2; ++y) {
    const int cx0 = std::max(0, x0) / 2, cx1 = std::min(f->width, x0 + w) / 2;
    if (cx1 <= cx0) continue;
    std::fill_n(f->data[1] + static_cast<std::ptrdiff_t>(y) * f->linesize[1] + cx0, cx1 - cx0, u);
    std::fill_n(f->data[2] + static_cast<std::ptrdiff_t>(y) * f->linesize[2] + cx0, cx1 - cx0, v);
  }
}

// Frame n of the pattern: bars over the top two thirds, below them a dark band with the
// label, a clock (seconds and frames) and a marker that crosses the picture once a loop.
void drawPattern(AVFrame* f, int n, int frames, int frameRate, const std::string& label) {
  const int barsHeight = f->height * 2 / 3;
  for (int b = 0; b < 7; ++b) {
    const int x0 = f->width * b / 7, x1 = f->width * (b + 1) / 7;
    fillRect(f, x0, 0, x1 - x0, barsHeight, kBars[static_cast<std::size_t>(b)][0],
             kBars[static_cast<std::size_t>(b)][1], kBars[static_cast<std::size_t>(b)][2]);
  }
  fillRect(f, 0, barsHeight, f->width, f->height - barsHeight, 32, 128, 128);
  const int marker = std::max(8, f->height / 16);
  fillRect(f, (f->width - marker) * n / std::max(1, frames - 1), barsHeight + marker / 2, marker, marker, 235, 128,
           128);
  const int scale = std::max(1, f->height / 90);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02d:%02d", n / frameRate, n % frameRate);
  drawText(f, f->width / 20, barsHeight + 2 * marker, scale, label + "  " + clock);
}

struct Context {
  AVCodecContext* c = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  ~Context() {
    avcodec_free_context(&c);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

// Sends frame (nullptr: the end) and moves what the encoder gives back into loop.
void drain(Context& ctx, AVFrame* frame, Loop& loop) {
  if (avcodec_send_frame(ctx.c, frame) < 0) throw std::runtime_error("the encoder refused a frame");
  while (avcodec_receive_packet(ctx.c, ctx.packet) == 0) {
    loop.units.emplace_back(ctx.packet->data, ctx.packet->data + ctx.packet->size);
    loop.randomAccess.push_back((ctx.packet->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(ctx.packet);
  }
}

}  // namespace

// libavcodec's log is for its own developers; the emulator says what it does itself.
void quietLibraries() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)once;
}

Loop encodeVideo(const VideoSettings& s) {
  quietLibraries();
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) throw std::runtime_error("libavcodec has no libx264 encoder");
  Context ctx;
  ctx.c = avcodec_alloc_context3(codec);
  const int num = std::max(1, s.frameRateNum), den = std::max(1, s.frameRateDen);
  const int rate = std::max(1, static_cast<int>(std::lround(static_cast<double>(num) / den)));  // frames a GOP
  ctx.c->width = s.width & ~1;
  ctx.c->height = s.height & ~1;
  ctx.c->time_base = AVRational{den, num};
  ctx.c->framerate = AVRational{num, den};
  ctx.c->pix_fmt = AV_PIX_FMT_YUV420P;
  // Constant rate: the HRD's CBR, with filler data where the test pattern needs less, so that
  // the stream carries the rate the channel was given (the pattern alone takes a few dozen
  // kbit/s). The buffer holds one second and starts full: a loop then carries exactly the
  // rate the SPS signals and ends with the buffer where it began, so that it repeats without
  // drift (begun at 90 %, each loop came out 5 % short of the signalled rate).
  ctx.c->bit_rate = static_cast<std::int64_t>(s.bitrateKbps) * 1000;
  ctx.c->rc_max_rate = ctx.c->bit_rate;
  ctx.c->rc_buffer_size = static_cast<int>(ctx.c->bit_rate);
  ctx.c->rc_initial_buffer_occupancy = ctx.c->rc_buffer_size;
  ctx.c->gop_size = rate;
  ctx.c->keyint_min = rate;
  ctx.c->max_b_frames = 0;
  if (s.level > 0) ctx.c->level = s.level;
  av_opt_set(ctx.c->priv_data, "preset", "veryfast", 0);
  av_opt_set(ctx.c->priv_data, "profile", s.mainProfile ? "main" : "high", 0);
  // Closed GOPs of one second, each IDR with its parameter sets, access unit delimiters;
  // interlaced sources as field pictures' frames, top field first.
  std::string params = "scenecut=0:open-gop=0:repeat-headers=1:aud=1:bframes=0:nal-hrd=cbr:force-cfr=1";
  if (s.interlaced) params += ":tff=1";
  av_opt_set(ctx.c->priv_data, "x264-params", params.c_str(), 0);
  if (s.interlaced) ctx.c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  if (avcodec_open2(ctx.c, codec, nullptr) < 0) throw std::runtime_error("libx264 refused the settings");

  ctx.frame->format = AV_PIX_FMT_YUV420P;
  ctx.frame->width = ctx.c->width;
  ctx.frame->height = ctx.c->height;
  if (av_frame_get_buffer(ctx.frame, 0) < 0) throw std::runtime_error("no frame buffer");
  Loop loop;
  loop.unitDuration90k = 90000ull * static_cast<std::uint64_t>(den);
  loop.unitDurationDivisor = static_cast<std::uint64_t>(num);
  const int frames = static_cast<int>(kLoopSeconds) * rate;  // whole GOPs
  for (int n = 0; n < frames; ++n) {
    av_frame_make_writable(ctx.frame);
    drawPattern(ctx.frame, n, frames, rate, s.label);
    ctx.frame->interlaced_frame = s.interlaced ? 1 : 0;
    ctx.frame->top_field_first = s.interlaced ? 1 : 0;
    ctx.frame->pts = n;
    drain(ctx, ctx.frame, loop);
  }
  drain(ctx, nullptr, loop);
  return loop;
}

Loop encodeAudio(const AudioSettings& s) {
  quietLibraries();
  const AVCodec* codec = avcodec_find_encoder_by_name("mp2");
  if (codec == nullptr) throw std::runtime_error("libavcodec has no mp2 encoder");
  Context ctx;
  ctx.c = avcodec_alloc_context3(codec);
  ctx.c->sample_fmt = AV_SAMPLE_FMT_S16;
  ctx.c->sample_rate = s.sampleRate;
  av_channel_layout_default(&ctx.c->ch_layout, 2);
  ctx.c->bit_rate = kAudioBitrate;
  if (avcodec_open2(ctx.c, codec, nullptr) < 0) throw std::runtime_error("the mp2 encoder refused the settings");

  ctx.frame->format = AV_SAMPLE_FMT_S16;
  ctx.frame->nb_samples = kAudioFrameSamples;
  ctx.frame->sample_rate = s.sampleRate;
  av_channel_layout_copy(&ctx.frame->ch_layout, &ctx.c->ch_layout);
  if (av_frame_get_buffer(ctx.frame, 0) < 0) throw std::runtime_error("no frame buffer");

  // Whole cycles of the tone in the loop, so that it joins up without a click.
  const int frames = static_cast<int>(std::lround(kLoopSeconds * s.sampleRate / kAudioFrameSamples));
  const double loopSeconds = static_cast<double>(frames) * kAudioFrameSamples / s.sampleRate;
  const double tone = std::max(1.0, std::round(s.toneHz * loopSeconds)) / loopSeconds;
  Loop loop;
  loop.unitDuration90k = 90000ull * kAudioFrameSamples;
  loop.unitDurationDivisor = static_cast<std::uint64_t>(s.sampleRate);
  std::int64_t sample = 0;
  // The encoder's delay is primed with the loop's last frame, so the loop's frames follow
  // one another as they would in a stream that never started.
  for (int n = 0; n < frames + 1; ++n) {
    av_frame_make_writable(ctx.frame);
    auto* pcm = reinterpret_cast<std::int16_t*>(ctx.frame->data[0]);
    for (int i = 0; i < kAudioFrameSamples; ++i, ++sample) {
      const double t = static_cast<double>(sample % (static_cast<std::int64_t>(frames) * kAudioFrameSamples)) / s.sampleRate;
      const auto v = s.muted ? std::int16_t{0} : static_cast<std::int16_t>(8000.0 * std::sin(2.0 * kPi * tone * t));
      pcm[2 * i] = v;
      pcm[2 * i + 1] = v;
    }
    ctx.frame->pts = static_cast<std::int64_t>(n) * kAudioFrameSamples;
    drain(ctx, ctx.frame, loop);
  }
  drain(ctx, nullptr, loop);
  // Keep exactly one loop's worth of frames.
  if (loop.units.size() > static_cast<std::size_t>(frames)) {
    loop.units.erase(loop.units.begin() + frames, loop.units.end());
    loop.randomAccess.resize(static_cast<std::size_t>(frames));
  }
  std::fill(loop.randomAccess.begin(), loop.randomAccess.end(), true);
  return loop;
}

struct LoopCache::Entry {
  std::promise<std::shared_ptr<const Loop>> promise;
  std::shared_future<std::shared_ptr<const Loop>> future = promise.get_future().share();
  std::function<Loop()> encode;
  std::weak_ptr<const void> claim;  // the askers'; expired when none is left
  std::string key;
  std::size_t bytes = 0;            // once finished
  bool finished = false;
  std::uint64_t used = 0;
};

LoopCache::LoopCache(std::function<void(const std::string&)> notes) : notes_(std::move(notes)) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < std::min(2u, cores); ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      if (notes_) notes_(std::string("encoder worker not started: ") + e.what());
    }
  }
}

LoopCache::~LoopCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : workers_) t.join();
}

LoopTicket LoopCache::ask(const std::string& key, std::function<Loop()> encode) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Entry>& entry = entries_[key];
  if (!entry) {
    entry = std::make_shared<Entry>();
    entry->encode = std::move(encode);
    entry->key = key;
    queue_.push_back(entry);
    queued_.notify_one();
  }
  entry->used = ++clock_;
  std::shared_ptr<const void> claim = entry->claim.lock();
  if (!claim) {
    claim = std::make_shared<int>(0);
    entry->claim = claim;
  }
  return {entry->future, claim};
}

void LoopCache::work() {
  // Encoding gives way to the sending: the worker and the encoder threads it starts (which
  // take its niceness) run at nice 5, a third of the weight of the pacing thread, so that a
  // burst of encodes does not hold back a datagram that is due, while an encode on a loaded
  // machine still gets its share (at nice 19, sixteen first-use encodes beside two busy
  // loops took two minutes). An unprivileged process may always lower its own threads.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
  for (;;) {
    std::shared_ptr<Entry> entry;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      entry = queue_.front();
      queue_.pop_front();
      if (entry->claim.expired()) {  // nobody waits for it any more: a newer setting replaced it
        entries_.erase(entry->key);
        entry->promise.set_exception(std::make_exception_ptr(std::runtime_error("dropped")));
        continue;
      }
    }
    std::shared_ptr<const Loop> loop;
    std::string refused;
    try {
      loop = std::make_shared<const Loop>(entry->encode());
    } catch (const std::exception& e) {
      refused = e.what();
    }
    {
      std::lock_guard lock(mutex_);
      if (loop) {
        entry->finished = true;
        for (const auto& u : loop->units) entry->bytes += u.size();
      } else {
        entries_.erase(entry->key);  // asked again, it is tried again
      }
      entry->encode = nullptr;
      trim();
    }
    if (loop) {
      entry->promise.set_value(std::move(loop));
    } else {
      entry->promise.set_exception(std::make_exception_ptr(std::runtime_error(refused)));
      if (notes_) notes_("encoder refused " + entry->key + ": " + refused);
    }
  }
}

void LoopCache::trim() {
  std::size_t total = 0;
  for (const auto& [key, e] : entries_) total += e->bytes;
  while (total > kCacheBytes) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second->finished && (oldest == entries_.end() || it->second->used < oldest->second->used)) oldest = it;
    }
    if (oldest == entries_.end()) return;
    total -= oldest->second->bytes;
    entries_.erase(oldest);
  }
}

LoopTicket LoopCache::video(const VideoSettings& s) {
  char key[160];
  std::snprintf(key, sizeof key, "video %dx%d%s %d/%d fps %d kbit/s %s level %d %s", s.width, s.height,
                s.interlaced ? "i" : "p", s.frameRateNum, s.frameRateDen, s.bitrateKbps, s.mainProfile ? "main" : "high",
                s.level, s.label.c_str());
  return ask(key, [s] { return encodeVideo(s); });
}

LoopTicket LoopCache::audio(const AudioSettings& s) {
  char key[96];
  std::snprintf(key, sizeof key, "audio %d Hz tone %.1f Hz%s", s.sampleRate, s.toneHz, s.muted ? " muted" : "");
  return ask(key, [s] { return encodeAudio(s); });
}

}  // namespace emu::stream
