#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "host/frontends.h"
#include "host/publisher.h"
#include "host/recorder.h"
#include "host/session.h"
#include "module/GlimvexView.h"
#include "platform/gl/egl_surface.h"
#include "platform/core/output_file.h"
#include "platform/media/png_writer.h"
#include "platform/core/i18n.h"
#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "platform/core/run_loop.h"
#include "platform/core/stop_signals.h"

namespace glimvex::host {
namespace {

// Headless time: one frame every 0.025 s of the virtual clock, 40 a second.
constexpr double kFrameSeconds = 0.025;
constexpr int kFramesPerSecond = 40;

// Two names for one file: the same file, FIFO or pipe (a device such as
// /dev/null may take several outputs), or the same name once links and dots
// are resolved.
bool sameTarget(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISCHR(sa.st_mode);
  }
  auto resolved = [](const std::string& path) {
    std::error_code ec;
    const std::string target = linkTarget(path);
    const std::filesystem::path p = std::filesystem::weakly_canonical(
        std::filesystem::absolute(target.empty() ? path : target, ec), ec);
    return p.lexically_normal().string();
  };
  return resolved(a) == resolved(b);
}

// A numbered series whose folder is really /proc (a link to /dev/fd, say):
// its frames would go to the process's own descriptors.
bool seriesIntoProc(const std::string& first) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(first, ec).parent_path();
  const std::string real = std::filesystem::canonical(folder, ec).string();
  return !ec && (real == "/proc" || real.rfind("/proc/", 0) == 0);
}

// A missing folder is reported before any frame is rendered.
bool folderExists(const std::string& file, std::string* why) {
  std::filesystem::path dir = std::filesystem::path(file).parent_path();
  if (dir.empty()) return true;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  *why = format(_("cannot write %s: no folder %s"), file.c_str(), dir.string().c_str());
  return false;
}

// "frame N of M, F frames/s, T left" on a terminal's standard error, redrawn
// in place a few times a second; nothing at all when standard error is a
// file or a pipe, whose readers want only the messages.
class Progress {
 public:
  // A total of 0: a run without an end, which shows no progress.
  explicit Progress(int total) : total_(total), shown_(total > 0 && isatty(STDERR_FILENO) == 1) {}
  ~Progress() { end(); }

  void frameDone(int frame) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (frame == 1) start_ = now;
    if (frame != total_ && frame != 1 && now - lastDrawn_ < std::chrono::milliseconds(250)) return;
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = frame > 1 && seconds > 0 ? (frame - 1) / seconds : 0;
    std::string left = "--";
    if (rate > 0) {
      const long s = static_cast<long>((total_ - frame) / rate + 0.5);
      char text[32];
      if (s >= 60) {
        std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
      } else {
        std::snprintf(text, sizeof text, "%ld s", s);
      }
      left = text;
    }
    // \033[K clears what a longer earlier line left behind.
    std::fprintf(stderr, "\rglimvex: frame %d of %d, %.1f frames/s, %s left\033[K", frame, total_, rate,
                 left.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  // Ends the line, so that what follows starts on a line of its own.
  void end() {
    if (!drawn_) return;
    std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  int total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastDrawn_{};
};

constexpr const char* kStandardOutputPath = "/dev/stdout";

// The file an output name stands for: "-" is standard output.
std::string target(const std::string& name) { return name == kStandardOutputName ? kStandardOutputPath : name; }

bool pictureToStandardOutput(const Options& o) { return o.output && o.output->text() == kStandardOutputName; }

// Every target checked before any work: the formats the names ask for, one
// file per output, and no frame counter into /proc. The refusal, or "".
std::string refusedTargets(const Options& o) {
  if (o.output && !pictureToStandardOutput(o) && !pictureFormatFor(o.output->fileFor(1))) {
    return format(_("cannot write %s: pictures are %s"), o.output->fileFor(1).c_str(), supportedPictureNames());
  }
  if (!o.record.empty() && !videoFormatFor(o.record)) {
    return format(_("cannot record %s: videos are %s"), o.record.c_str(), supportedVideoNames());
  }
  // One file each: two outputs at one name would overwrite each other.
  std::vector<std::pair<std::string, std::string>> named;
  if (o.output && !o.output->numbered()) named.emplace_back("--output", o.output->fileFor(o.frames));
  if (!o.record.empty()) named.emplace_back("--record", o.record);
  if (!o.dumpSwarm.empty()) named.emplace_back("--dump-swarm", o.dumpSwarm);
  for (auto& [option, name] : named) {
    if (name != kStandardOutputName) continue;
    // Pictures and videos are bytes no terminal shows.
    if (option != "--dump-swarm" && isatty(STDOUT_FILENO)) {
      return format(_("%s - writes to standard output, which is a terminal here; redirect it to a file "
                      "(> swarm.png) or a program (| display)"),
                    option.c_str());
    }
    name = kStandardOutputPath;
  }
  for (size_t i = 0; i < named.size(); ++i) {
    for (size_t j = i + 1; j < named.size(); ++j) {
      if (named[i].second == kStandardOutputPath && named[j].second == kStandardOutputPath) {
        return format(_("%s and %s both write to standard output; give one of them a file"), named[i].first.c_str(),
                      named[j].first.c_str());
      }
      if (sameTarget(named[i].second, named[j].second)) {
        return format(_("%s and %s name the same file %s; give each its own"), named[i].first.c_str(),
                      named[j].first.c_str(), named[j].second.c_str());
      }
    }
  }
  if (o.output && o.output->numbered() && seriesIntoProc(o.output->fileFor(1))) {
    return format(_("cannot write %s: a frame counter cannot number /dev/fd/ or /proc/ names"),
                  o.output->fileFor(1).c_str());
  }
  return "";
}

// The files a run writes. The single files are opened before any work, so
// that a folder in the way or a missing permission is said at once; the
// process is still single-threaded then, so a stop request interrupts a FIFO
// that waits for its reader. A numbered series is only checked: its frames
// are opened one by one.
struct Outputs {
  bool everyFrame = false;
  std::unique_ptr<OutputFile> lastPicture, record, dump;

  bool open(const Options& o, std::string* why) {
    everyFrame = o.output && o.output->numbered();
    if (o.output) {
      const std::string first = target(o.output->fileFor(everyFrame ? 1 : o.frames));
      if (!folderExists(first, why)) return false;
      if (everyFrame ? !OutputFile::check(first, why) : !(lastPicture = OutputFile::open(first, why))) return false;
    }
    if (!o.record.empty()) {
      const std::string path = target(o.record);
      if (!folderExists(path, why)) return false;
      if (!(record = OutputFile::open(path, why))) return fail(_("cannot record: %s"), why);
    }
    if (!o.dumpSwarm.empty()) {
      const std::string path = target(o.dumpSwarm);
      if (!folderExists(path, why)) return false;
      if (!(dump = OutputFile::open(path, why))) return fail(_("cannot dump the swarm: %s"), why);
    }
    return true;
  }

 private:
  static bool fail(const char* what, std::string* why) {
    *why = format(what, why->c_str());
    return false;
  }
};

// A live source (a camera, a network stream: whatever GStreamer reports as
// live) cannot be sped up, so its frames follow the wall clock at the tick,
// as the window's do: frame N is rendered N ticks after the run starts,
// showing the picture the source had then. A frame that comes late
// (a slow machine) does not move the ones after it: the run keeps to the
// source's time and catches up when it can. Files and stills have a timeline
// of their own and are not paced.
class RealTimePacer {
 public:
  RealTimePacer(const Clock& clock, double frameSeconds)
      : clock_(clock), startUs_(clock.nowUs()), frameUs_(std::llround(frameSeconds * 1e6)) {}

  // Waits until frame `frame` (1 = the first) is due; false when a stop was
  // asked for first.
  bool waitForFrame(int frame) {
    const int64_t due = startUs_ + frameUs_ * frame;
    for (;;) {
      if (stopSignal()) return false;
      const int64_t left = due - clock_.nowUs();
      if (left <= 0) return true;
      ++waits_;
      // The stop pipe wakes the wait at once.
      pollfd stop{stopSignalFd(), POLLIN, 0};
      const timespec timeout{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
      ::ppoll(&stop, stop.fd >= 0 ? 1 : 0, &timeout, nullptr);
    }
  }
  // Waits that were needed so far: none for a machine slower than the source.
  long waits() const { return waits_; }

 private:
  const Clock& clock_;
  int64_t startUs_;
  int64_t frameUs_;
  long waits_ = 0;
};

// What an early end says: where, and what of a numbered series was kept.
std::string earlyEndText(const Options& o, const Outputs& out, bool recording, const std::string& what, int frame) {
  // TRANSLATORS: "interrupted at frame 12" and the like
  std::string text = format(_("%s at frame %d"), what.c_str(), frame);
  const int kept = out.everyFrame ? frame - 1 : 0;
  if (kept == 0) return format(_("%s; nothing written"), text.c_str());
  text = kept == 1 ? format(_("%s; kept the 1 complete frame %s"), text.c_str(), o.output->fileFor(1).c_str())
                   : format(ngettext("%s; kept the %d complete frame %s to %s",
                                     "%s; kept the %d complete frames %s to %s", static_cast<unsigned long>(kept)),
                            text.c_str(), kept, o.output->fileFor(1).c_str(), o.output->fileFor(kept).c_str());
  if (recording && out.dump) return format(_("%s; no video, no dump written"), text.c_str());
  if (recording) return format(_("%s; no video written"), text.c_str());
  if (out.dump) return format(_("%s; no dump written"), text.c_str());
  return text;
}

}  // namespace

int runHeadless(const Options& o) {
  // The stop signals are caught since main: a stop request must never leave
  // half-written files. A reader that goes away is an error to report, not a
  // reason to die.
  std::signal(SIGPIPE, SIG_IGN);

  // Publishing with nothing to write runs until it is stopped, unless --frames says otherwise.
  const bool untilStopped = o.publishCamera && !o.framesGiven && !o.output && o.record.empty() && o.dumpSwarm.empty();
  const int frames = untilStopped ? INT_MAX : o.frames;
  Progress progress(untilStopped ? 0 : frames);
  auto failure = [&progress](const std::string& message) {
    progress.end();
    // A reader that had enough (`| head -c 100`) is no failure to report:
    // the run ends as `cat` ends there, quietly.
    if (aReaderWentAway()) return kReaderWentAwayStatus;
    tellError("%s", message.c_str());
    return 1;
  };
  if (const std::string refused = refusedTargets(o); !refused.empty()) return failure(refused);
  const PictureFormat pictureFormat =
      o.output && !pictureToStandardOutput(o) ? *pictureFormatFor(o.output->fileFor(1)) : PictureFormat::PNG;

  std::string why;
  Outputs out;
  if (!out.open(o, &why)) return failure(why);
  if (stopSignal()) return failure(_("interrupted before the first frame; nothing written"));

  std::unique_ptr<GLSurface> surface = createOffscreenSurface(o.width, o.height, &why);
  if (!surface) return failure(format(_("cannot render offscreen: %s"), why.c_str()));

  std::unique_ptr<VideoRecorder> recorder;
  if (out.record) {
    recorder = VideoRecorder::open(std::move(out.record), o.width, o.height, kFramesPerSecond, &why);
    if (!recorder) return failure(format(_("cannot record: %s"), why.c_str()));
  }

  VirtualRunLoop clock;
  SessionSettings settings = settingsFrom(o);
  settings.pacedClock = [&clock] { return clock.now(); };
  // A source the user named must be used: a batch render of the no-camera
  // picture instead would be a failure reported as success. --auto picks its
  // source itself and falls back.
  settings.cameraRequired = o.camera.has_value() && !o.autoFallback;
  const std::string source = o.camera ? *o.camera : _("the default camera");

  Session session(settings, *surface, clock);
  session.create(o.width, o.height);
  if (!session.hasCamera()) {
    const std::string& noCamera = session.view().cameraError();
    if (settings.cameraRequired)
      return failure(format(_("cannot open the camera source %s: %s"), source.c_str(), noCamera.c_str()));
    if (out.dump) return failure(format(_("no swarm to dump: the camera could not be opened (%s)"), noCamera.c_str()));
  }
  session.start();
  std::optional<RealTimePacer> pacer;
  if (session.view().cameraIsLive()) {
    logInfo("The source is live: the frames follow it in real time, %g s each", kFrameSeconds);
    pacer.emplace(systemClock(), kFrameSeconds);
  } else if (o.publishCamera) {
    // Published in real time too: a consumer sees the swarm move at its own speed.
    pacer.emplace(systemClock(), kFrameSeconds);
  }

  std::unique_ptr<CameraPublisher> publisher;
  if (o.publishCamera) {
    publisher = CameraPublisher::start(publishSettingsFrom(o, kFramesPerSecond));
    if (publisher) publisher->attach(session.surface());
  }

  std::vector<unsigned char> pixels;
  auto grab = [&]() -> bool {
    int w = 0, h = 0;
    if (!session.readOpaquePixels(pixels, w, h) || w != o.width || h != o.height) {
      why = _("cannot read the rendered frame back");
      return false;
    }
    return true;
  };
  auto ended = [&](const std::string& what, int frame) {
    return failure(earlyEndText(o, out, recorder != nullptr, what, frame));
  };

  for (int frame = 1; frame <= frames; ++frame) {
    if (stopSignal() || (pacer && !pacer->waitForFrame(frame))) {
      session.stop();
      if (untilStopped) return 0;  // the way a publishing run ends
      return ended(_("interrupted"), frame);
    }
    clock.advance(kFrameSeconds);  // the camera refresh fires on the way
    session.tick();
    if (session.cameraFailed(&why)) {
      session.stop();
      return ended(format(_("the camera source %s stopped delivering pictures (%s)"), source.c_str(), why.c_str()),
                   frame);
    }
    if (out.everyFrame || recorder) {
      if (!grab()) return failure(why);
      if (out.everyFrame && !writePNG(o.output->fileFor(frame), pixels.data(), o.width, o.height, &why, pictureFormat)) {
        // A write that waited for a reader and was stopped: the same end as a stop between frames.
        if (stopSignal()) return ended(_("interrupted"), frame);
        return failure(why);
      }
      if (recorder && !recorder->addFrame(pixels.data(), &why)) {
        if (stopSignal()) return ended(_("interrupted"), frame);
        return failure(format(_("recording failed: %s"), why.c_str()));
      }
    }
    if (publisher && !publisher->healthy(&why)) {
      tellWarning(_("stopped publishing the camera: %s; going on without it"), why.c_str());
      publisher.reset();
    }
    progress.frameDone(frame);
  }
  progress.end();
  publisher.reset();  // the node goes before the files are finished
  if (pacer)
    logInfo("Paced %d frames to %s, waiting %ld times", o.frames,
            session.view().cameraIsLive() ? "the live source" : "real time", pacer->waits());

  // After the last frame, each output in turn; a stop ends the one being written.
  auto interrupted = [&](const std::string& path) {
    return failure(format(_("interrupted while writing %s"), path.c_str()));
  };
  if (out.lastPicture) {
    if (!grab()) return failure(why);
    if (!writePNG(*out.lastPicture, pixels.data(), o.width, o.height, &why, pictureFormat)) {
      return stopSignal() ? interrupted(out.lastPicture->path()) : failure(why);
    }
  }
  if (out.dump) {
    if (!session.view().dumpSwarm(*out.dump, &why)) {
      return stopSignal() ? interrupted(target(o.dumpSwarm))
                          : failure(format(_("cannot dump the swarm: %s"), why.c_str()));
    }
  }
  session.stop();
  if (recorder && !recorder->finish(&why)) {
    return stopSignal() ? interrupted(target(o.record)) : failure(format(_("recording failed: %s"), why.c_str()));
  }
  return 0;
}

}  // namespace glimvex::host
